// Files that others lock or that the user may not read or write: a clear report, never a
// hang, and the file left exactly as it was.

#include "fixture.h"

#include "tests/common/skip.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace fixture;

// Each test builds a book in a temporary folder of its own, sets up a lock or a lack of rights,
// and checks what the store reports. Where rights matter, the check runs in a child process as
// nobody, because root is not held back by mode bits. The child returns 0 for success and another
// small number for each point of failure, so the compared status tells which step went wrong.
class TstAccess : public QObject {
    Q_OBJECT

private slots:
    void unreadableByUser();
    void lockedExclusively();
    void reservedLockAllowsReadingButNotWriting();
    void readOnlyFileOpensAndRefusesTheFirstSave();
    void readOnlyFolderRefusesTheFirstSave();
    void notWritableSaysWhoMayNotWriteWhat_data();
    void notWritableSaysWhoMayNotWriteWhat();
};

// The file belongs to root with mode 0600, so nobody can reach it but not read it. The open must
// report AccessDenied, give the cause and name the init command.
void TstAccess::unreadableByUser()
{
    // Without root the child could not switch user, and runAsNobody would return 100 instead of a
    // number from the check.
    if (::geteuid() != 0)
        ZORVEK_SKIP_OR_FAIL_IN_CI("runs a check as user nobody, which needs root");
    QTemporaryDir dir;
    // QTemporaryDir makes its folder for the owner alone; 0755 lets nobody pass through it, so
    // that the file's own mode is what refuses the read.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString path = dir.filePath(QStringLiteral("database.mdb"));
    makeBook(path, names({QStringLiteral("Anna")}));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
    const QByteArray before = contents(path);

    const int status = runAsNobody([&] {
        const auto error = openError(path);
        if (!error)
            return 1;
        if (error->number() != store::errc::AccessDenied)
            return 2;
        if (!error->description().contains(QStringLiteral("permission denied")) ||
            !error->description().contains(QStringLiteral("zorvek-phonebook-db init")))
            return 3;
        return 0;
    });
    QCOMPARE(status, 0);
    QCOMPARE(contents(path), before);
    QVERIFY(!journalLeft(path));
}

// An exclusive transaction in SQLite's rollback journal mode keeps other connections from reading
// too, so already the open must fail. openError runs while the lock is held; other.reset() lets go
// of it before the file is compared.
void TstAccess::lockedExclusively()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("database.mdb"));
    makeBook(path, names({QStringLiteral("Anna"), QStringLiteral("Bo")}));
    const QByteArray before = contents(path);

    // Another program's connection; closing it ends its transaction.
    testbook::DbPtr other = testbook::openFile(path, SQLITE_OPEN_READWRITE);
    QCOMPARE(sqlite3_exec(other.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    QElapsedTimer timer;
    timer.start();
    const auto error = openError(path);
    const qint64 waited = timer.elapsed();
    other.reset();

    QVERIFY(error);
    // The low byte is SQLite's primary result code, so extended codes match too: 261 & 0xff is 5,
    // SQLITE_BUSY.
    QCOMPARE(error->number() & 0xff, SQLITE_BUSY);
    // The file is sound: the advice is to close the other program, a new book only instead.
    QCOMPARE(error->description(),
             QStringLiteral("Cannot open the phone book \"%1\": the file is locked by another "
                            "program (SQLite: database is locked). Close the other program and "
                            "start this program again; to start a new phone book instead, move "
                            "the file aside and run: %2 init \"%1\".")
                 .arg(path, QDir(QCoreApplication::applicationDirPath())
                                .filePath(QStringLiteral("zorvek-phonebook-db"))));
    // The time is in milliseconds and was read right after the open, so the checks in between do
    // not count towards the 20 seconds.
    QVERIFY2(waited < 20000, "the open hung instead of giving up after the busy timeout");
    QCOMPARE(contents(path), before);
    QVERIFY(!journalLeft(path));
}

// BEGIN IMMEDIATE reserves writing for one connection but lets others go on reading, so the book
// opens and counts both records, while Update must fail.
void TstAccess::reservedLockAllowsReadingButNotWriting()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("database.mdb"));
    makeBook(path, names({QStringLiteral("Anna"), QStringLiteral("Bo")}));

    testbook::DbPtr other = testbook::openFile(path, SQLITE_OPEN_READWRITE);
    QCOMPARE(sqlite3_exec(other.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    Book book(path);
    QCOMPARE(book.rs.RecordCount(), 2);
    book.rs.MoveLast();
    book.rs.SetValue(QStringLiteral("TXT1"), QStringLiteral("555 0199"));
    try {
        book.rs.Update();
        QFAIL("the save went through a lock held by another program");
    } catch (const store::Error &e) {
        QCOMPARE(e.number() & 0xff, SQLITE_BUSY);
        QVERIFY2(e.description().contains(QStringLiteral("save the record")),
                 qPrintable(e.description()));
        QVERIFY2(e.description().contains(path), qPrintable(e.description()));
    }
    // The failed Update must have dropped the pending change: TXT1 reads Null again, as stored,
    // and the cursor is still on Bo, key 2. Hence the value is set a second time before the retry.
    QVERIFY(value(book.rs, "TXT1").isNull());
    QCOMPARE(currentKey(book.rs), 2);
    other.reset();

    // Once the other program lets go, the same change goes through.
    book.rs.SetValue(QStringLiteral("TXT1"), QStringLiteral("555 0199"));
    book.rs.Update();
    QCOMPARE(value(book.rs, "TXT1").toString(), QStringLiteral("555 0199"));
}

// With mode 0644 and root as owner, nobody may read the file but not write it, nor create a
// journal in the 0755 folder. Opening and reading must work; adding and deleting must fail and
// leave the record set as it was.
void TstAccess::readOnlyFileOpensAndRefusesTheFirstSave()
{
    if (::geteuid() != 0)
        ZORVEK_SKIP_OR_FAIL_IN_CI("runs a check as user nobody, which needs root");
    QTemporaryDir dir;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString path = dir.filePath(QStringLiteral("database.mdb"));
    makeBook(path, names({QStringLiteral("Anna"), QStringLiteral("Bo")}));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    const QByteArray before = contents(path);

    const int status = runAsNobody([&] {
        Book book(path);
        if (book.rs.RecordCount() != 2)
            return 1;
        book.rs.AddNew();
        book.rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("Cy"));
        try {
            book.rs.Update();
            return 2;
        } catch (const store::Error &e) {
            // Either code will do: SQLite may refuse because the file is read-only or because it
            // cannot open a file it needs for the write.
            if ((e.number() & 0xff) != SQLITE_READONLY && (e.number() & 0xff) != SQLITE_CANTOPEN)
                return 3;
            if (!e.description().contains(QStringLiteral("save the record")))
                return 4;
        }
        // The failed add leaves no third record, and the cursor is back on Anna, key 1, where it
        // stood before AddNew.
        if (book.rs.RecordCount() != 2 || currentKey(book.rs) != 1)
            return 5;
        book.rs.MoveLast();
        try {
            book.rs.Delete();
            return 6;
        } catch (const store::Error &) {
        }
        // A failed delete keeps both records and stays on the one it was asked to remove, key 2.
        if (book.rs.RecordCount() != 2 || currentKey(book.rs) != 2)
            return 7;
        return 0;
    });
    QCOMPARE(status, 0);
    QCOMPARE(contents(path), before);
    QVERIFY(!journalLeft(path));
}

// The file itself is writable (0666), but SQLite creates a rollback journal beside it before
// changing it, and a 0555 folder forbids that to nobody.
void TstAccess::readOnlyFolderRefusesTheFirstSave()
{
    if (::geteuid() != 0)
        ZORVEK_SKIP_OR_FAIL_IN_CI("runs a check as user nobody, which needs root");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("ro"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString path = folder + QStringLiteral("/database.mdb");
    makeBook(path, names({QStringLiteral("Anna")}));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0666) == 0);
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
    const QByteArray before = contents(path);

    const int status = runAsNobody([&] {
        Book book(path);
        book.rs.SetValue(QStringLiteral("TXT1"), QStringLiteral("555"));
        try {
            book.rs.Update();
            return 1;
        } catch (const store::Error &e) {
            if (!e.description().contains(path))
                return 2;
        }
        // The refused 555 must not linger in memory, or the user would see a number that was not
        // saved.
        return value(book.rs, "TXT1").isNull() ? 0 : 3;
    });
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    QCOMPARE(status, 0);
    QCOMPARE(contents(path), before);
    QVERIFY(!journalLeft(path));
}

// The last octal digit of a mode applies to nobody when root is the owner, the first of the three
// when ownedByUser is set. So a 0755 folder refuses new files in root's hands (5 is read and pass)
// but allows them in nobody's own (7).
void TstAccess::notWritableSaysWhoMayNotWriteWhat_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<bool>("ownedByUser"); // else by root
    QTest::addColumn<QStringList>("says"); // "" for no error; %1 the folder, %2 the file

    // The placeholders stay in the text here, as the paths exist only once the test runs; it fills
    // them in part by part.
    const QString prefix = QStringLiteral("Cannot open the phone book \"%2\": you (user nobody) ");
    QTest::newRow("folder and file writable") << 0777 << 0666 << false << QStringList();
    QTest::newRow("own folder and file") << 0755 << 0644 << true << QStringList();
    QTest::newRow("someone else's folder")
        << 0755 << 0666 << false
        << QStringList{prefix + QStringLiteral("may not write in its folder \"%1\", so the phone "
                                               "book could not save any change."),
                       QStringLiteral(" Make it yours, for example: sudo chown nobody \"%1\"."),
                       QStringLiteral(" Or install the phone book into a folder of your own, such "
                                      "as ~/.local.")};
    QTest::newRow("someone else's file")
        << 0777 << 0644 << false
        << QStringList{prefix + QStringLiteral("may not write to the file,"),
                       QStringLiteral("sudo chown nobody \"%2\".")};
    QTest::newRow("someone else's folder and file")
        << 0755 << 0644 << false
        << QStringList{prefix +
                           QStringLiteral("may not write to the file or in its folder \"%1\","),
                       QStringLiteral(" Make them yours, for example: sudo chown nobody \"%1\" "
                                      "\"%2\".")};
    // The owner's digit is 4, so owning the file does not help, and the advice is chmod instead of
    // chown.
    QTest::newRow("own file made read-only")
        << 0755 << 0444 << true
        << QStringList{prefix + QStringLiteral("may not write to the file,"),
                       QStringLiteral(" Allow yourself to write it: chmod u+w \"%2\"."),
                       QStringLiteral("~/.local.")};
}

// An exit status has no room for a text, so the child writes the error's number and description to
// report.txt and the parent reads them afterwards. An empty report stands for no error.
void TstAccess::notWritableSaysWhoMayNotWriteWhat()
{
    if (::geteuid() != 0)
        ZORVEK_SKIP_OR_FAIL_IN_CI("runs a check as user nobody, which needs root");
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(bool, ownedByUser);
    QFETCH(QStringList, says);

    QTemporaryDir dir;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString folder = dir.filePath(QStringLiteral("book"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/database.mdb");
    makeBook(path, names({QStringLiteral("Anna")}));
    const QString report = dir.filePath(QStringLiteral("report.txt"));
    QFile(report).open(QIODevice::WriteOnly);
    // The report goes to nobody in every row, since the child must open it for writing; the folder
    // and the book change hands only with ownedByUser.
    for (const QString &p : {folder, path, report}) {
        if (ownedByUser || p == report)
            QVERIFY(::chown(QFile::encodeName(p).constData(), 65534, 65534) == 0);
    }
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(fileMode)) == 0);
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)) == 0);
    const QByteArray before = contents(path);

    const int status = runAsNobody([&] {
        // This object is destroyed when the lambda returns, which writes out its buffer before the
        // child reaches _exit.
        QFile out(report);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        try {
            store::requireWritable(path);
        } catch (const store::Error &e) {
            out.write(QByteArray::number(e.number()) + ' ' + e.description().toUtf8());
        }
        return 0;
    });
    QCOMPARE(status, 0);
    QFile in(report);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QString got = QString::fromUtf8(in.readAll());
    if (says.isEmpty()) {
        QCOMPARE(got, QString());
    } else {
        // The space ends the number, so a longer one that starts with the same digits does not
        // pass.
        QVERIFY2(got.startsWith(QString::number(store::errc::NotWritable) + u' '), qPrintable(got));
        // Each part is a copy, as the replacements change it. The parts are looked up one by one,
        // so the wording between them is left open.
        for (QString part : says) {
            part.replace(QStringLiteral("%1"), folder).replace(QStringLiteral("%2"), path);
            QVERIFY2(got.contains(part), qPrintable(part + QStringLiteral("\n  not in: ") + got));
        }
    }
    // Asking whether the book can be written must not itself change a byte of it.
    QCOMPARE(contents(path), before);
}

QTEST_GUILESS_MAIN(TstAccess)
#include "tst_access.moc"
