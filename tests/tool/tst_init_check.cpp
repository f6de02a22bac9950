// init, check, help and the command line of zorvek-phonebook-db.

#include "helpers.h"

#include "tests/common/skip.h"

#include "common/vocabulary.h"
#include "sample/sample.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/schema.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace tooltest;

namespace {

// Builds the rows that `init --sample n` should leave after the protected record, straight from
// sample::person and not from the tool's output. Keys start at 2 because key 1 is the protected
// record: person 0 gets key 2, person 2499 gets key 2501. For n = 0 the result is empty.
Rows sampleRows(std::uint64_t n)
{
    Rows r;
    for (std::uint64_t i = 0; i < n; ++i) {
        const sample::Person p = sample::person(i);
        Row row;
        row.key = static_cast<std::int64_t>(i) + 2;
        // A text the person lacks stays unset in the row, so a comparison tells Null from an empty
        // text.
        for (std::size_t c = 0; c < 5; ++c)
            if (p.txt[c])
                row.txt[c] = QByteArray::fromStdString(*p.txt[c]);
        r.push_back(row);
    }
    return r;
}

// A new phone book "d.mdb" (the init's exit status) and a CSV file "in.csv" of one person to
// import into it, in `dir`; the book's bytes before the import.
struct ImportCase {
    QString db;
    QString csv;
    // Starts at a value that differs from the 0 callers expect, so a case whose init did not run
    // cannot pass for a good one.
    int initStatus = -1;
    QByteArray before;
};

// Hands the init's status back instead of checking it here: the QCOMPARE family leaves the current
// function with a plain return, which a function with a result cannot use. Callers compare
// initStatus with 0 before they use the rest.
ImportCase importCase(const QTemporaryDir &dir)
{
    ImportCase c;
    c.db = dir.filePath(QStringLiteral("d.mdb"));
    c.csv = dir.filePath(QStringLiteral("in.csv"));
    c.initStatus = run({QStringLiteral("init"), c.db}).status;
    writeAll(c.csv, "Full Name\r\nNew Person\r\n");
    // Read once init has ended, so these bytes are the finished book with its protected record; a
    // refused import must leave exactly them.
    c.before = readAll(c.db);
    return c;
}

} // namespace

// Qt Test runs each private slot as a test; a slot with a partner named `_data` runs once for each
// row added there and reads the row's values with QFETCH. Slots that need files make their own
// QTemporaryDir, so none depends on what another left behind.
class TstInitCheck : public QObject {
    Q_OBJECT

private slots:
    // Looks at one new database from several sides: the folder's listing, the rows, the schema
    // through a bare SQLite handle, and the file's permissions. Two appends with a delete between
    // them then show how keys are given out.
    void initCreatesTableAndProtectedRecord()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("database.mdb"));
        const Result r = run({QStringLiteral("init"), db});
        QCOMPARE(r.status, 0);
        QVERIFY(r.err.isEmpty());
        // Nothing but the database is left in the folder (no temporary file, no journal).
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("database.mdb")});

        const Rows rs = rows(db);
        // A failed comparison ends the test here, so rs[0] below is reached with exactly one row
        // in the list.
        QCOMPARE(rs.size(), std::size_t(1));
        QCOMPARE(rs[0].key, 1);
        // The author's entry, in the texts the About window shows (tst_ui_about_window).
        const QByteArray expected[5] = {
            "Varnik Haldoran",
            "+1 555 0142",
            "varnik@example.com",
            "Miravel\nOstrania",
            "Also varnik.haldoran@example.org, vh@example.net, phonebook@example.com\n"
            "Home page: https://www.example.com/~varnik",
        };
        for (std::size_t c = 0; c < 5; ++c) {
            // Checked before the next line dereferences the text; for c = 2 the failure reads
            // "TXT2 is Null".
            QVERIFY2(rs[0].txt[c], qPrintable(QStringLiteral("TXT%1 is Null").arg(c)));
            QCOMPARE(*rs[0].txt[c], expected[c]);
        }

        // The table as the program expects it: the key an integer primary key that is never
        // used again (AUTOINCREMENT), five text columns; rollback journal; a first key of 2
        // for the next row.
        sqlite3 *handle = nullptr;
        // Opened read-only, so SQLite reports an error for a missing file instead of creating an
        // empty one.
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(db).constData(), &handle, SQLITE_OPEN_READONLY,
                                 nullptr),
                 SQLITE_OK);
        store::schema::verify(handle, db);
        sqlite3_stmt *s = nullptr;
        // SQLite keeps the text of the CREATE TABLE statement, so the comparison below notices
        // even a change in spacing or column order.
        sqlite3_prepare_v2(handle, "SELECT sql FROM sqlite_schema WHERE name = 'TBL_PERSON'", -1,
                           &s, nullptr);
        QCOMPARE(sqlite3_step(s), SQLITE_ROW);
        // The pointer from sqlite3_column_text holds until the statement is stepped or finalized,
        // so the text is copied into a QByteArray before the finalize.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(s, 0))),
                 QByteArray("CREATE TABLE TBL_PERSON(TBL_PERSON_ID INTEGER PRIMARY KEY "
                            "AUTOINCREMENT, TXT0 TEXT, TXT1 TEXT, TXT2 TEXT, TXT3 TEXT, "
                            "TXT4 TEXT)"));
        // Finalized before `s` is used for the next statement; one left open would also make
        // sqlite3_close fail with a busy error.
        sqlite3_finalize(s);
        // Column by column: name, declared type, not-null flag, default, place in the key.
        sqlite3_prepare_v2(handle,
                           "SELECT name, type, \"notnull\", dflt_value IS NULL, pk "
                           "FROM pragma_table_info('TBL_PERSON')",
                           -1, &s, nullptr);
        // Gathers one string per table column, so that a mismatch shows up as a difference between
        // two lists.
        QStringList columns;
        while (sqlite3_step(s) == SQLITE_ROW)
            columns << QStringLiteral("%1 %2 %3 %4 %5")
                           .arg(QString::fromUtf8(
                                    reinterpret_cast<const char *>(sqlite3_column_text(s, 0))),
                                QString::fromUtf8(
                                    reinterpret_cast<const char *>(sqlite3_column_text(s, 1))))
                           .arg(sqlite3_column_int(s, 2))
                           .arg(sqlite3_column_int(s, 3))
                           .arg(sqlite3_column_int(s, 4));
        sqlite3_finalize(s);
        // "TBL_PERSON_ID INTEGER 0 1 1" reads: no NOT NULL declared, no default, first column of
        // the primary key. "TXT0 TEXT 0 1 0" is a column that may be Null and is not part of the
        // key.
        QCOMPARE(columns,
                 QStringList({QStringLiteral("TBL_PERSON_ID INTEGER 0 1 1"),
                              QStringLiteral("TXT0 TEXT 0 1 0"), QStringLiteral("TXT1 TEXT 0 1 0"),
                              QStringLiteral("TXT2 TEXT 0 1 0"), QStringLiteral("TXT3 TEXT 0 1 0"),
                              QStringLiteral("TXT4 TEXT 0 1 0")}));
        sqlite3_prepare_v2(handle, "PRAGMA journal_mode", -1, &s, nullptr);
        QCOMPARE(sqlite3_step(s), SQLITE_ROW);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(s, 0))),
                 QByteArray("delete"));
        sqlite3_finalize(s);
        sqlite3_close(handle);
        // Personal data: for the owner only.
        QCOMPARE(QFile(db).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());

        append(db, {{QByteArray("next"), {}, {}, {}, {}}});
        // The protected record took key 1, so the first row added after init gets 2.
        QCOMPARE(rows(db).back().key, 2);
        // A deleted last key is not given again.
        testfiles::exec(db, "DELETE FROM TBL_PERSON WHERE TBL_PERSON_ID = 2");
        append(db, {{QByteArray("after"), {}, {}, {}, {}}});
        // The counter in sqlite_sequence still stands at 2 after the delete, so the next key is 3.
        // Without AUTOINCREMENT SQLite would take the highest key left, 1, add one and give 2 a
        // second time.
        QCOMPARE(rows(db).back().key, 3);
    }

    void initRefusesExistingPaths_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("file") << QStringLiteral("file");
        QTest::newRow("database") << QStringLiteral("database");
        QTest::newRow("folder") << QStringLiteral("folder");
        // A check that follows links finds nothing at such a path, so this row passes just when
        // init notices the link itself.
        QTest::newRow("dangling symlink") << QStringLiteral("symlink");
    }
    // Puts something at the path first, then runs init on it and expects status 1, a message that
    // names the path, and a folder and file left as they were.
    void initRefusesExistingPaths()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("database.mdb"));
        QByteArray before;
        if (kind == u"file") {
            before = "not a database, and kept as it is";
            writeAll(path, before);
        } else if (kind == u"database") {
            // Three sample persons make this file differ from what a plain init writes (four rows
            // against one), so an overwrite would show in the bytes.
            QCOMPARE(
                run({QStringLiteral("init"), QStringLiteral("--sample"), QStringLiteral("3"), path})
                    .status,
                0);
            before = readAll(path);
        } else if (kind == u"folder") {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("database.mdb")));
        } else {
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), path));
        }
        // Listed after the obstacle is in place and before init runs, so a temporary file left
        // behind by the refusal would make the lists differ.
        const QStringList listed = entries(dir.path());
        const Result r = run({QStringLiteral("init"), path});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("exists already"), r.err.constData());
        QVERIFY(r.err.contains(path.toUtf8()));
        QCOMPARE(entries(dir.path()), listed);
        // `before` stays empty for the folder and the dangling link, which have no bytes to
        // compare.
        if (!before.isEmpty())
            QCOMPARE(readAll(path), before);
    }

    void initSampleIsDeterministic_data()
    {
        QTest::addColumn<int>("count");
        // With 0 persons the book holds the protected record alone, and the last comparison is
        // between two empty lists.
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("many") << 2500;
    }
    // Runs the same init twice into two files and compares their rows, then compares one of them
    // with the persons computed in this process. The first shows that two runs agree, the second
    // that the tool writes what sample::person gives.
    void initSampleIsDeterministic()
    {
        QFETCH(int, count);
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.mdb"));
        const QString b = dir.filePath(QStringLiteral("b.mdb"));
        for (const QString &path : {a, b})
            QCOMPARE(run({QStringLiteral("init"), QStringLiteral("--sample"),
                          QString::number(count), path})
                         .status,
                     0);
        Rows ra = rows(a);
        // Also guards the erase below, which needs at least one row. For 2500 persons the count is
        // 2501.
        QCOMPARE(ra.size(), std::size_t(count) + 1);
        COMPARE_ROWS(ra, rows(b));
        // Drops the protected record, which sampleRows leaves out; the keys that remain start at 2
        // on both sides.
        ra.erase(ra.begin());
        COMPARE_ROWS(sampleRows(std::uint64_t(count)), ra);
    }

    // A progress bar on a terminal, nothing on a pipe.
    void progressOnlyOnATerminal()
    {
        QTemporaryDir dir;
        const QString piped = dir.filePath(QStringLiteral("piped.mdb"));
        // The number is joined with "=" here and given as a separate argument in the terminal run
        // below, so comparing the rows at the end covers both spellings.
        const Result r = run({QStringLiteral("init"), QStringLiteral("--sample=70000"), piped});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());

        if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
            ZORVEK_SKIP_OR_FAIL_IN_CI("no script(1) to give the tool a terminal");
        const QString shown = dir.filePath(QStringLiteral("shown.mdb"));
        QProcess p;
        // script(1) runs the command on a pseudo-terminal: -q drops its own messages, -e passes on
        // the command's exit status, which is checked below, and -c takes the command as one
        // string. The recording goes to /dev/null.
        p.start(QStringLiteral("script"),
                {QStringLiteral("-qec"),
                 toolPath() + QStringLiteral(" init --sample 70000 ") + shown,
                 QStringLiteral("/dev/null")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        // On the pseudo-terminal the tool's error output and standard output are one stream, so
        // the bar arrives in script's standard output.
        const QByteArray terminal = p.readAllStandardOutput();
        // The carriage return before "init [" shows that the bar is redrawn in place, and "] 100%"
        // that it reached its end.
        QVERIFY2(terminal.contains("\rinit [") && terminal.contains("] 100%"),
                 terminal.constData());
        // The bar must not change the result: both books hold the same rows.
        COMPARE_ROWS(rows(piped), rows(shown));
    }

    // The sample persons have the variety the demos and benchmarks rely on.
    void samplePersonsAreVaried()
    {
        int nonAscii = 0, multiLine = 0;
        int nulls[5] = {};
        std::size_t bytes = 0;
        constexpr int n = 20000;
        for (int i = 0; i < n; ++i) {
            const sample::Person p = sample::person(std::uint64_t(i));
            for (int c = 0; c < 5; ++c) {
                // Nulls are counted and skipped before the text is looked at, so `bytes` sums up
                // real texts alone.
                if (!p.txt[c]) {
                    ++nulls[c];
                    continue;
                }
                QVERIFY(!p.txt[c]->empty()); // Null, never an empty text
                bytes += p.txt[c]->size();
            }
            // Finds names with a character beyond ASCII. A plain ASCII name has the same bytes in
            // Latin-1 and UTF-8; "Ö" is one byte against two, and "Ł", which Latin-1 lacks, turns
            // into "?", so both differ.
            if (p.txt[0] && QString::fromStdString(*p.txt[0]).toLatin1() != p.txt[0]->c_str())
                ++nonAscii;
            if (p.txt[3] && p.txt[3]->find('\n') != std::string::npos)
                ++multiLine;
        }
        // For n = 20000 this asks for 10001 to 14999 names beyond ASCII: more than half, less than
        // three quarters.
        QVERIFY(nonAscii > n / 2 && nonAscii < n * 3 / 4);
        QVERIFY(multiLine > n / 2);
        for (int c = 0; c < 5; ++c)
            QVERIFY(nulls[c] > 0);
        // An integer division, so the average must come to 71 to 99 bytes of UTF-8 per person, all
        // five texts together.
        QVERIFY(bytes / n > 70 && bytes / n < 100);
    }

    // Starts the tool through a symbolic link in another folder and gives init no path. The
    // database must appear beside the file the link leads to, not beside the link.
    void defaultPathIsBesideTheRealProgram()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("bin")));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("elsewhere")));
        const QString copy = dir.filePath(QStringLiteral("bin/zorvek-phonebook-db"));
        // A copy is used so that the default path falls into the temporary folder; the tool at
        // toolPath() would put database.mdb into its own folder.
        QVERIFY(QFile::copy(toolPath(), copy));
        const QString link = dir.filePath(QStringLiteral("elsewhere/db-tool"));
        QVERIFY(QFile::link(copy, link));
        QProcess p;
        p.start(link, {QStringLiteral("init")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("bin/database.mdb"))));
        // Checked as well as the line before: init could have made a file in both places.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("elsewhere/database.mdb"))));
    }

    // Status 2 stands for a command line the tool does not accept, status 1 for an accepted one
    // that could not be carried out, here the missing folder. Each message is a part of the error
    // output, not all of it.
    void commandLineErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("message");
        // A relative name, which the test resolves in an empty temporary folder. No such file
        // exists there, so the rows with status 2 also show that the arguments are judged before
        // the file is looked for.
        const QString db = QStringLiteral("x.mdb");
        QTest::newRow("no command") << QStringList() << 2 << QByteArray("Usage");
        QTest::newRow("unknown command")
            << QStringList{QStringLiteral("frobnicate")} << 2 << QByteArray("unknown command");
        QTest::newRow("sample without number")
            << QStringList{QStringLiteral("init"), QStringLiteral("--sample")} << 2
            << QByteArray("needs a value");
        QTest::newRow("sample negative")
            << QStringList{QStringLiteral("init"), QStringLiteral("--sample=-1"), db} << 2
            << QByteArray("whole number");
        QTest::newRow("sample words")
            << QStringList{QStringLiteral("init"), QStringLiteral("--sample"),
                           QStringLiteral("ten"), db}
            << 2 << QByteArray("whole number");
        QTest::newRow("unknown option")
            << QStringList{QStringLiteral("init"), QStringLiteral("--force"), db} << 2
            << QByteArray("unknown option --force");
        QTest::newRow("two paths")
            << QStringList{QStringLiteral("init"), db, QStringLiteral("y.mdb")} << 2
            << QByteArray("too many operands");
        QTest::newRow("missing folder")
            << QStringList{QStringLiteral("init"), QStringLiteral("no/such/folder/x.mdb")} << 1
            << QByteArray("no/such/folder");
        QTest::newRow("export format")
            << QStringList{QStringLiteral("export"), QStringLiteral("--format"),
                           QStringLiteral("xml"), db}
            << 2 << QByteArray("csv, vcard or vcard3");
        QTest::newRow("import without file")
            << QStringList{QStringLiteral("import")} << 2 << QByteArray("missing operand");
        QTest::newRow("convert time limit")
            << QStringList{QStringLiteral("convert"), QStringLiteral("--time-limit"),
                           QStringLiteral("0"), db}
            << 2 << QByteArray("--time-limit");
    }
    // Starts the process itself instead of through run(), because the relative paths need a
    // working directory of their own.
    void commandLineErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(toolPath(), args);
        QVERIFY(p.waitForFinished(60000));
        // Compared before the exit code, which means nothing after a crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), status);
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(err.contains(message), err.constData());
        // The folder began empty and must end so: a refused command line leaves no database and no
        // temporary file.
        QCOMPARE(entries(dir.path()), QStringList());
    }

    void helpForEachCommand_data()
    {
        QTest::addColumn<QString>("command");
        for (const char *c : {"init", "export", "import", "convert", "check"})
            QTest::newRow(c) << QString::fromLatin1(c);
    }
    // Asks for help without the operands a command otherwise needs, and expects it on standard
    // output with status 0. The general help must list the command too.
    void helpForEachCommand()
    {
        QFETCH(QString, command);
        const Result r = run({command, QStringLiteral("--help")});
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.startsWith("Usage: zorvek-phonebook-db " + command.toUtf8()));
        const Result all = run({QStringLiteral("--help")});
        QCOMPARE(all.status, 0);
        // The spaces on both sides make the name match as a whole word in the list, "  check " for
        // example, and not as part of a sentence or a longer word.
        QVERIFY(all.out.contains("  " + command.toUtf8() + ' '));
    }

    // Adds five records with near-equal texts and checks which of them are reported as duplicates.
    // The file counts as sound all the same, with status 0: duplicates are a remark, not a fault.
    void checkSoundDatabaseAndDuplicates()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("d.mdb"));
        QCOMPARE(run({QStringLiteral("init"), db}).status, 0);
        // Keys follow the protected record, so these five rows get 2 to 6, as noted beside them,
        // and the count below is 6 records.
        append(db, {
                       {QByteArray("Anna Maria Łęcka"),
                        QByteArray("+48 22 555 01 02"),
                        QByteArray("anna@example.com"),
                        {},
                        {}}, // 2
                       {QByteArray("ANNA  MARIA ŁĘCKA"),
                        QByteArray("(48) 225550102"),
                        QByteArray("Anna@Example.com"),
                        {},
                        {}},                                            // 3
                       {QByteArray("annamaria łęcka"), {}, {}, {}, {}}, // 4
                       {QByteArray("Ömer Koç"),
                        QByteArray("12"),
                        QByteArray("omer@example.org"),
                        {},
                        {}},                                                    // 5
                       {QByteArray("Omer Koc"), QByteArray("1 2"), {}, {}, {}}, // 6
                   });
        const Result r = run({QStringLiteral("check"), db});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains("sound"), r.out.constData());
        QVERIFY(r.out.contains("integrity: ok"));
        QVERIFY(r.out.contains("protected record: key 1, Varnik"));
        QVERIFY(r.out.contains("records: 6"));
        // Letter case and spaces do not count, so keys 2, 3 and 4 are one name. Accents do: "Ömer
        // Koç" and "Omer Koc" stay apart, or there would be two groups. The line shows the name as
        // the first key of the group has it.
        QVERIFY2(r.out.contains("same full name: 1 group\n  keys 2, 3, 4: Anna Maria Łęcka"),
                 r.out.constData());
        // "+48 22 555 01 02" and "(48) 225550102" both come down to 48225550102. Keys 5 and 6
        // share the digits 12, yet the count stays at 1 group, so such a short number is not
        // reported.
        QVERIFY(r.out.contains("same phone digits: 1 group\n  keys 2, 3: "));
        // The two addresses differ in letter case alone.
        QVERIFY(r.out.contains("same e-mail: 1 group\n  keys 2, 3: "));
    }

    // Each row is one SQL statement that damages a database of five sample persons, whose keys are
    // 1 to 6, and the part of the message that names the damage.
    void checkFindsProblems_data()
    {
        QTest::addColumn<QByteArray>("damage");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("protected record missing")
            << QByteArray("DELETE FROM TBL_PERSON WHERE TBL_PERSON_ID = 1")
            << QByteArray("key 1, is missing");
        QTest::newRow("empty text")
            << QByteArray("UPDATE TBL_PERSON SET TXT2 = '' WHERE TBL_PERSON_ID = 3")
            << QByteArray("key 3, TXT2: an empty text");
        // A column declared TEXT stores a blob as it is, so the value stays binary although its
        // bytes would read "AB".
        QTest::newRow("binary")
            << QByteArray("UPDATE TBL_PERSON SET TXT1 = x'4142' WHERE TBL_PERSON_ID = 2")
            << QByteArray("key 2, TXT1: not text");
        // The cast makes the value text without changing its bytes, so a check of the type alone
        // lets it pass. C3 opens a two-byte character in UTF-8, and 28 cannot be its second byte.
        QTest::newRow("invalid UTF-8")
            << QByteArray("UPDATE TBL_PERSON SET TXT0 = CAST(x'C328' AS TEXT) "
                          "WHERE TBL_PERSON_ID = 2")
            << QByteArray("key 2, TXT0: not valid UTF-8");
        // 4294967296 is 2 to the power 32, one more than 32 bits can hold.
        QTest::newRow("key beyond 32 bits")
            << QByteArray("INSERT INTO TBL_PERSON(TBL_PERSON_ID, TXT0) VALUES(4294967296, 'x')")
            << QByteArray("beyond 32 bits");
        // The highest key is 6 and the counter now says 1. SQLite goes on from the larger of the
        // two, so 7 would still come next; but once record 6 is deleted, 6 would be given again.
        QTest::newRow("key counter behind")
            << QByteArray("UPDATE sqlite_sequence SET seq = 1 WHERE name = 'TBL_PERSON'")
            << QByteArray("keys could be given twice");
    }
    void checkFindsProblems()
    {
        QFETCH(QByteArray, damage);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("d.mdb"));
        QCOMPARE(run({QStringLiteral("init"), QStringLiteral("--sample=5"), db}).status, 0);
        sql(db, damage);
        // Read after the damage, so the comparison at the end shows changes made by check alone.
        const QByteArray before = readAll(db);
        const Result r = run({QStringLiteral("check"), db});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(message), r.err.constData());
        // The bad verdict goes to the error output, while the one for a sound file goes to
        // standard output.
        QVERIFY(r.err.contains("NOT sound"));
        QCOMPARE(readAll(db), before); // check only reads
    }

    void checkDamagedFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("missing") << QStringLiteral("missing") << QByteArray("does not exist");
        QTest::newRow("empty") << QStringLiteral("empty") << QByteArray("empty");
        QTest::newRow("random bytes") << QStringLiteral("random") << QByteArray("unknown kind");
        QTest::newRow("jet") << QStringLiteral("jet") << QByteArray("convert");
        QTest::newRow("no table") << QStringLiteral("notable") << QByteArray("TBL_PERSON");
        // The empty message matches whatever is printed, so this row tests the exit status alone.
        QTest::newRow("damaged pages") << QStringLiteral("pages") << QByteArray("");
    }
    // Makes a file of the given kind and runs check on it. For "missing" no branch applies, and
    // the path stays without a file.
    void checkDamagedFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("d.mdb"));
        if (kind == u"empty") {
            writeAll(db, {});
        } else if (kind == u"random") {
            QByteArray junk;
            // A fixed pattern of byte values from 0 to 250, the same on each run. It starts with 0
            // and 138, so it cannot be taken for the header of a SQLite file.
            for (int i = 0; i < 5000; ++i)
                junk += char((i * 7919) % 251);
            writeAll(db, junk);
        } else if (kind == u"jet") {
            QVERIFY(QFile::copy(fixture(QStringLiteral("node-adodb/node-adodb.mdb")), db));
        } else if (kind == u"notable") {
            sql(db, "CREATE TABLE OTHER(X)");
        } else if (kind == u"pages") {
            QCOMPARE(run({QStringLiteral("init"), QStringLiteral("--sample=3000"), db}).status, 0);
            QByteArray data = readAll(db);
            // Starts at byte 12288, so the first three blocks of 4096 bytes, with the file header
            // and the schema, stay whole and the damage lies further in. In each later block bytes
            // 100 to 299 are overwritten.
            for (qsizetype i = 4096 * 3; i < data.size(); i += 4096)
                for (int k = 0; k < 200; ++k)
                    data[i + 100 + k] = char(0xA5);
            writeAll(db, data);
        }
        const Result r = run({QStringLiteral("check"), db});
        QVERIFY(r.status > 0);
        QVERIFY2(r.err.contains(message), r.err.constData());
    }

    // A file the phone book refuses at start-up is refused by the tool's commands with the
    // same number's description, word for word; a sound one opens in both.
    void toolAndProgramAgree_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("refused");
        QTest::newRow("100 bytes appended") << QStringLiteral("appended") << true;
        QTest::newRow("cut off") << QStringLiteral("cut") << true;
        QTest::newRow("missing") << QStringLiteral("missing") << true;
        QTest::newRow("empty") << QStringLiteral("empty") << true;
        QTest::newRow("folder") << QStringLiteral("folder") << true;
        QTest::newRow("jet") << QStringLiteral("jet") << true;
        QTest::newRow("text") << QStringLiteral("text") << true;
        QTest::newRow("no table") << QStringLiteral("notable") << true;
        QTest::newRow("sound") << QStringLiteral("sound") << false;
    }
    // Opens the same file through store::Connection, as the program does, and through three
    // commands of the tool, then compares what they say.
    void toolAndProgramAgree()
    {
        QFETCH(QString, kind);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("d.mdb"));
        if (kind == u"appended" || kind == u"cut" || kind == u"sound") {
            QCOMPARE(run({QStringLiteral("init"), QStringLiteral("--sample=300"), db}).status, 0);
            QByteArray data = readAll(db);
            // 100 extra bytes leave a size that is no whole number of pages; 4096 bytes less leave
            // fewer pages than the header counts. The sound file is written back unchanged.
            if (kind == u"appended")
                data += QByteArray(100, 'x');
            else if (kind == u"cut")
                data.chop(4096);
            writeAll(db, data);
        } else if (kind == u"empty") {
            writeAll(db, {});
        } else if (kind == u"folder") {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("d.mdb")));
        } else if (kind == u"jet") {
            QVERIFY(QFile::copy(fixture(QStringLiteral("node-adodb/node-adodb.mdb")), db));
        } else if (kind == u"text") {
            writeAll(db, "hello");
        } else if (kind == u"notable") {
            sql(db, "CREATE TABLE OTHER(X)");
        }

        // Stays empty when the file opens, so the comparison after the try block tells a refusal
        // from a success.
        QString programSays;
        try {
            // Lives inside the try block, so this connection is gone before the tool's commands
            // run on the file.
            store::Connection con;
            con.Open(vocab::connectionString(db));
        } catch (const store::Error &e) {
            programSays = e.description();
        }
        QCOMPARE(!programSays.isEmpty(), refused);
        for (const char *command : {"check", "export", "import"}) {
            QStringList args{QString::fromLatin1(command)};
            // import takes its CSV file before the database. With --dry-run it adds nothing, so
            // the loop leaves the database as it was.
            if (args[0] == u"import") {
                const QString csv = dir.filePath(QStringLiteral("in.csv"));
                writeAll(csv, "Full Name\r\nX\r\n");
                args << QStringLiteral("--dry-run") << csv;
            }
            args << db;
            const Result r = run(args);
            if (!refused) {
                // For the sound file it is enough that no command complains about opening it; the
                // commands' own results are tested elsewhere.
                QVERIFY2(!r.err.contains("Cannot open"), r.err.constData());
                continue;
            }
            QCOMPARE(r.status, 1);
            // For these two kinds check adds advice on repair, so its output is searched for both
            // parts. export and import still have to match word for word below.
            if (args[0] == u"check" && (kind == u"appended" || kind == u"cut")) {
                // check's verdict on a cut-off file: the cause, then how to save its records.
                QVERIFY2(r.err.contains(": the file is cut off: ") &&
                             programSays.contains(QStringLiteral(": the file is cut off: ")),
                         r.err.constData());
                QVERIFY2(r.err.contains("run: zorvek-phonebook-db check --repair \"" +
                                        QFile::encodeName(db) + '"'),
                         r.err.constData());
                continue;
            }
            // Compares the whole error output, so an extra line or a different wording fails: for
            // export it is "zorvek-phonebook-db export: ", the program's description and one line
            // break.
            QCOMPARE(QString::fromUtf8(r.err),
                     QStringLiteral("zorvek-phonebook-db %1: %2\n").arg(args[0], programSays));
        }
    }

    // Temporaries of new phone books that no command holds (left by a power cut) go with the
    // next command in the folder; one a running command holds, and other files, stay.
    void staleTemporariesRemoved_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("removed");
        QTest::newRow("a database in the making")
            << QByteArray("SQLite format 3\0xyz") << false << true;
        QTest::newRow("nothing on disk yet") << QByteArray(4096, '\0') << false << true;
        QTest::newRow("empty") << QByteArray() << false << true;
        QTest::newRow("held by a running command")
            << QByteArray("SQLite format 3\0xyz") << true << false;
        // The name fits the pattern of a temporary, but the content does not, and that is enough
        // to keep the file.
        QTest::newRow("a file of someone else's") << QByteArray("notes\n") << false << false;
    }
    // Puts a file with a temporary's name beside a finished book and runs commands on the book. It
    // does so twice: first with the lock the row asks for, then with no lock at all.
    void staleTemporariesRemoved()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, held);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("d.mdb"));
        QCOMPARE(run({QStringLiteral("init"), db}).status, 0);
        // The name of the book with a dot before it and ".tmp-" and six characters after it, in
        // the same folder.
        const QString temp = dir.filePath(QStringLiteral(".d.mdb.tmp-a1B2c3"));
        writeAll(temp, content);
        // Opened in each row but locked just for `held`. A flock lock belongs to this open file,
        // so it stands against the tool's process until the descriptor is closed.
        const int fd = ::open(QFile::encodeName(temp).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        if (held)
            QCOMPARE(::flock(fd, LOCK_EX), 0);
        // Both commands must succeed whatever happens to the temporary: one that is held or
        // foreign does not stand in their way.
        for (const char *command : {"check", "export"})
            QCOMPARE(run({QString::fromLatin1(command), db}).status, 0);
        ::close(fd);
        QCOMPARE(!QFile::exists(temp), removed);
        // Commands that make a new file clear them too, even when they then refuse.
        writeAll(temp, content);
        // Status 1 because d.mdb exists already; the clearing happens all the same.
        QCOMPARE(run({QStringLiteral("init"), db}).status, 1);
        // The lock went with the close above, so the file that was held is now a leftover like the
        // others and must go. The foreign one still stays, as both flags are false for it.
        QCOMPARE(!QFile::exists(temp), removed || held);
    }

    // Commands that write refuse while the phone book holds its lock on the file.
    void writersRefuseWhileOpen()
    {
        QTemporaryDir dir;
        const ImportCase c = importCase(dir);
        QCOMPARE(c.initStatus, 0);
        const QString &db = c.db, &csv = c.csv;
        const QByteArray &before = c.before;

        // The test plays the phone book here: it takes a shared flock on the database itself. A
        // descriptor open for reading is enough for that.
        const int fd = ::open(QFile::encodeName(db).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_SH), 0);
        const Result refused = run({QStringLiteral("import"), csv, db});
        QCOMPARE(refused.status, 1);
        QVERIFY2(refused.err.contains("the phone book has this file open"),
                 refused.err.constData());
        // The refusal came before anything was written: the file is the same byte for byte.
        QCOMPARE(readAll(db), before);
        // A file to import that is not there is named first: opening the phone book is no help.
        const QString missing = dir.filePath(QStringLiteral("nosuch.vcf"));
        const Result noFile = run({QStringLiteral("import"), missing, db});
        QCOMPARE(noFile.status, 1);
        QVERIFY2(noFile.err.contains(QFile::encodeName(missing) + ": cannot open: "),
                 noFile.err.constData());
        // The lock is still held at this point, so this shows which of two reasons is given when
        // both apply.
        QVERIFY2(!noFile.err.contains("has this file open"), noFile.err.constData());
        // Reading goes on: export and check, and a dry run.
        QCOMPARE(run({QStringLiteral("export"), db}).status, 0);
        QCOMPARE(run({QStringLiteral("check"), db}).status, 0);
        QCOMPARE(run({QStringLiteral("import"), QStringLiteral("--dry-run"), csv, db}).status, 0);
        ::close(fd);

        // The same import succeeds once the lock is gone, so the lock alone was the reason for the
        // refusal. Two rows: the protected record and the new person.
        QCOMPARE(run({QStringLiteral("import"), csv, db}).status, 0);
        QCOMPARE(rows(db).size(), std::size_t(2));
    }

    // The phone book opens the file while an import is under way, after the check at its
    // start: the import looks again just before it commits, and adds nothing.
    void importLooksAgainBeforeCommit_data()
    {
        QTest::addColumn<bool>("opened");
        QTest::newRow("opened meanwhile") << true;
        // The counterpart: the import is paused in the same place but nothing opens the file,
        // which shows that the pause itself does not make it fail.
        QTest::newRow("left alone") << false;
    }
    void importLooksAgainBeforeCommit()
    {
        QFETCH(bool, opened);
        QTemporaryDir dir;
        const ImportCase c = importCase(dir);
        QCOMPARE(c.initStatus, 0);
        const QString &db = c.db, &csv = c.csv;
        const QByteArray &before = c.before;

        // Declared outside the callback so that the connection opened in it stays open while the
        // import goes on to its second look.
        std::optional<store::Connection> program;
        bool reached = false;
        // The callback runs in this process while the import waits, and `reached` tells whether
        // the import got that far.
        const Result r = runWithPauseBeforeRecheck(
            {QStringLiteral("import"), csv, db},
            [&] {
                if (!opened)
                    return;
                program.emplace();
                program->Open(vocab::connectionString(db));
            },
            &reached);
        // Checked first: an import refused at its start would give the same status and message
        // without having tested the second look.
        QVERIFY2(reached, r.err.constData());
        // Closes the connection before the file's bytes and the folder's listing are compared.
        program.reset();
        if (opened) {
            QCOMPARE(r.status, 1);
            QVERIFY2(r.err.contains("the phone book has this file open"), r.err.constData());
            QCOMPARE(readAll(db), before);
        } else {
            QVERIFY2(r.status == 0, r.err.constData());
            QCOMPARE(rows(db).size(), std::size_t(2));
        }
        // Neither outcome may leave a journal or a temporary file beside the two files.
        QCOMPARE(entries(dir.path()),
                 (QStringList{QStringLiteral("d.mdb"), QStringLiteral("in.csv")}));
    }
};

// Gives the test a main() with a QCoreApplication and no GUI, so it runs without a display. The
// .moc file is included below because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TstInitCheck)
#include "tst_init_check.moc"
