// Files that others lock or that the user may not read or write: a clear report, never a
// hang, and the file left exactly as it was.

#include "fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace fixture;

class TstAccess : public QObject {
    Q_OBJECT

private slots:
    void unreadableByUser();
    void lockedExclusively();
    void reservedLockAllowsReadingButNotWriting();
    void readOnlyFileOpensAndRefusesTheFirstSave();
    void readOnlyFolderRefusesTheFirstSave();
};

void TstAccess::unreadableByUser()
{
    if (::geteuid() != 0)
        QSKIP("runs a check as user nobody, which needs root");
    QTemporaryDir dir;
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

void TstAccess::lockedExclusively()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("database.mdb"));
    makeBook(path, names({QStringLiteral("Anna"), QStringLiteral("Bo")}));
    const QByteArray before = contents(path);

    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    QElapsedTimer timer;
    timer.start();
    const auto error = openError(path);
    const qint64 waited = timer.elapsed();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    QVERIFY(error);
    QCOMPARE(error->number() & 0xff, SQLITE_BUSY);
    // The file is sound: the advice is to close the other program, a new book only instead.
    QCOMPARE(error->description(),
             QStringLiteral("Cannot open the phone book \"%1\": the file is locked by another "
                            "program (SQLite: database is locked). Close the other program and "
                            "start this program again; to start a new phone book instead, move "
                            "the file aside and run: zorvek-phonebook-db init \"%1\".")
                 .arg(path));
    QVERIFY2(waited < 20000, "the open hung instead of giving up after the busy timeout");
    QCOMPARE(contents(path), before);
    QVERIFY(!journalLeft(path));
}

void TstAccess::reservedLockAllowsReadingButNotWriting()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("database.mdb"));
    makeBook(path, names({QStringLiteral("Anna"), QStringLiteral("Bo")}));

    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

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
    QVERIFY(value(book.rs, "TXT1").isNull());
    QCOMPARE(currentKey(book.rs), 2);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    // Once the other program lets go, the same change goes through.
    book.rs.SetValue(QStringLiteral("TXT1"), QStringLiteral("555 0199"));
    book.rs.Update();
    QCOMPARE(value(book.rs, "TXT1").toString(), QStringLiteral("555 0199"));
}

void TstAccess::readOnlyFileOpensAndRefusesTheFirstSave()
{
    if (::geteuid() != 0)
        QSKIP("runs a check as user nobody, which needs root");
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
            if ((e.number() & 0xff) != SQLITE_READONLY && (e.number() & 0xff) != SQLITE_CANTOPEN)
                return 3;
            if (!e.description().contains(QStringLiteral("save the record")))
                return 4;
        }
        if (book.rs.RecordCount() != 2 || currentKey(book.rs) != 1)
            return 5;
        book.rs.MoveLast();
        try {
            book.rs.Delete();
            return 6;
        } catch (const store::Error &) {
        }
        if (book.rs.RecordCount() != 2 || currentKey(book.rs) != 2)
            return 7;
        return 0;
    });
    QCOMPARE(status, 0);
    QCOMPARE(contents(path), before);
    QVERIFY(!journalLeft(path));
}

void TstAccess::readOnlyFolderRefusesTheFirstSave()
{
    if (::geteuid() != 0)
        QSKIP("runs a check as user nobody, which needs root");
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
        return value(book.rs, "TXT1").isNull() ? 0 : 3;
    });
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    QCOMPARE(status, 0);
    QCOMPARE(contents(path), before);
    QVERIFY(!journalLeft(path));
}

QTEST_GUILESS_MAIN(TstAccess)
#include "tst_access.moc"
