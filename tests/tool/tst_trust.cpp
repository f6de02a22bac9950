// Files the tool cannot take at their word: objects another program added, damaged copies,
// the journal of an interrupted save, and a file in WAL mode.

#include "helpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <set>

#include <unistd.h>

using namespace tooltest;

namespace {

QString makeBook(const QTemporaryDir &dir, int sample = 20)
{
    const QString db = dir.filePath(QStringLiteral("d.mdb"));
    [&] {
        QCOMPARE(
            run({QStringLiteral("init"), QStringLiteral("--sample=%1").arg(sample), db}).status, 0);
    }();
    return db;
}

QString csvLike(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    writeAll(path, "Full Name\r\nsomeone\r\n");
    return path;
}

// A copy of `db` (as `copy`) as a crash leaves it in the middle of a save: pages of the file
// already changed, and the journal beside it that holds the old ones.
void crashedCopy(const QString &db, const QString &copy)
{
    sqlite3 *h = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(db).constData(), &h), SQLITE_OK);
    // A small cache, so the changed pages go to the file before the commit.
    QCOMPARE(sqlite3_exec(h,
                          "PRAGMA cache_size=2; BEGIN; UPDATE TBL_PERSON SET TXT4 = 'half ' || "
                          "TBL_PERSON_ID || printf('%.500c', '*')",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    writeAll(copy, readAll(db));
    writeAll(copy + QStringLiteral("-journal"), readAll(db + QStringLiteral("-journal")));
    sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    QVERIFY(readAll(copy) != readAll(db));
    QVERIFY(readAll(copy + QStringLiteral("-journal")).startsWith("\xd9\xd5\x05\xf9"));
}

// Runs the tool as user nobody, from a copy in `dir` (nobody may not reach the build folder).
Result runAsNobody(const QTemporaryDir &dir, const QStringList &args)
{
    const QString tool = dir.filePath(QStringLiteral("zorvek-phonebook-db"));
    if (!QFile::exists(tool)) {
        QFile::copy(toolPath(), tool);
        QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                        QFileDevice::ReadOther | QFileDevice::ExeOther);
    }
    QProcess p;
    p.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("nobody"),
                                                   QStringLiteral("--"), tool} +
                                           args);
    Result r;
    if (!p.waitForFinished(60000))
        return r;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

constexpr qsizetype PageSize = 4096;

// The first bytes of a page written over, its header with them: the page cannot be read.
void scribble(QByteArray &d, qsizetype page)
{
    for (int k = 0; k < 300; ++k)
        d[page * PageSize + k] = char(0xA5);
}

// Damaged copies of a good phone book of 3,000 sample persons (keys 1 to 3001).
QByteArray damaged(const QByteArray &good, const QString &how)
{
    QByteArray d = good;
    const qsizetype pages = d.size() / PageSize;
    if (how == u"page copied over another") {
        // A leaf of the table over another one further on: rows twice, others gone.
        d.replace(19 * PageSize, PageSize, good.mid(9 * PageSize, PageSize));
    } else if (how == u"page copied over an earlier one") {
        d.replace(9 * PageSize, PageSize, good.mid(19 * PageSize, PageSize));
    } else if (how == u"cut off") {
        d.truncate(pages * 6 / 10 * PageSize);
    } else if (how == u"a bit of a cell pointer flipped") {
        // The first cell of a leaf then points past its end, and a search there gives a key
        // before the one asked for.
        d[48 * PageSize + 9] = char(d[48 * PageSize + 9] ^ 0x08);
    } else if (how == u"pages scribbled") {
        for (const qsizetype page : {11, 29})
            scribble(d, page);
    }
    return d;
}

// The rows an SQL query gives, each as its columns joined by '|' ("NULL" for Null).
QByteArrayList select(const QString &db, const char *query)
{
    QByteArrayList out;
    sqlite3 *h = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(db).constData(), &h, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(h, query, -1, &s, nullptr);
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            QByteArrayList cols;
            for (int i = 0; i < sqlite3_column_count(s); ++i)
                cols << (sqlite3_column_type(s, i) == SQLITE_NULL
                             ? QByteArray("NULL")
                             : QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(s, i)),
                                          sqlite3_column_bytes(s, i)));
            out << cols.join('|');
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(h);
    return out;
}

// The numbers of the pages that hold the rows of `table` (not the pages above them).
QList<qsizetype> leaves(const QString &db, const char *table)
{
    QList<qsizetype> out;
    const QByteArray q = QByteArray("SELECT pageno - 1 FROM dbstat WHERE pagetype = 'leaf' AND "
                                    "name = '") +
                         table + "' ORDER BY pageno";
    for (const QByteArray &page : select(db, q.constData()))
        out << page.toLongLong();
    return out;
}

// The sync's two tables as a sync leaves them (tools/sync/state.cpp): the state of every
// record but the author's, and the settings with a sync token and a noted group card.
void addSyncTables(const QString &db)
{
    sql(db, "CREATE TABLE TBL_SYNC_STATE(TBL_PERSON_ID INTEGER PRIMARY KEY, HREF TEXT NOT NULL "
            "UNIQUE, ETAG TEXT, UID TEXT, CARD TEXT, HASH TEXT NOT NULL); "
            "CREATE TABLE TBL_SYNC_SETTINGS(NAME TEXT PRIMARY KEY, VALUE TEXT); "
            "INSERT INTO TBL_SYNC_STATE SELECT TBL_PERSON_ID, '/book/' || TBL_PERSON_ID || "
            "'.vcf', '\"e' || TBL_PERSON_ID || '\"', 'u' || TBL_PERSON_ID, 'BEGIN:VCARD' || "
            "char(13, 10) || 'FN:' || coalesce(TXT0, '') || char(13, 10) || 'END:VCARD', "
            "printf('%064d', TBL_PERSON_ID) FROM TBL_PERSON WHERE TBL_PERSON_ID <> 1; "
            "INSERT INTO TBL_SYNC_SETTINGS VALUES('url', 'https://dav.example.org/book/'), "
            "('user', 'ann'), ('book-id', '0123456789abcdef'), ('sync-token', "
            "'https://dav.example.org/sync/7'), ('group card /book/g.vcf', '\"g1\"')");
}

constexpr const char *StateRows = "SELECT * FROM TBL_SYNC_STATE ORDER BY TBL_PERSON_ID";
constexpr const char *SettingRows = "SELECT * FROM TBL_SYNC_SETTINGS ORDER BY NAME";
constexpr const char *Schema = "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name";

} // namespace

class TstTrust : public QObject {
    Q_OBJECT

private slots:
    // A trigger on TBL_PERSON is another program's code run on every write: check names it
    // as a problem and the tool writes nothing to such a file. Views, indexes and tables are
    // only listed.
    void otherObjects_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QByteArray>("listed");
        QTest::addColumn<bool>("refused");
        QTest::newRow("a trigger that wipes the others")
            << QByteArray("CREATE TRIGGER wipe AFTER INSERT ON TBL_PERSON BEGIN DELETE FROM "
                          "TBL_PERSON WHERE TBL_PERSON_ID NOT IN (1, NEW.TBL_PERSON_ID); END")
            << QByteArray("  trigger wipe on TBL_PERSON\n") << true;
        QTest::newRow("a trigger on update")
            << QByteArray("CREATE TABLE seen(x); CREATE TRIGGER \"Spy\" BEFORE UPDATE ON "
                          "tbl_person BEGIN INSERT INTO seen VALUES(OLD.TXT1); END")
            << QByteArray("other objects: 2\n  table seen\n  trigger Spy on tbl_person\n") << true;
        QTest::newRow("a view, an index and a table")
            << QByteArray("CREATE VIEW names AS SELECT TXT0 FROM TBL_PERSON; CREATE INDEX "
                          "byphone ON TBL_PERSON(TXT1); CREATE TABLE notes(x)")
            << QByteArray("other objects: 3\n  view names\n  index byphone on TBL_PERSON\n  "
                          "table notes\n")
            << false;
        QTest::newRow("nothing else")
            << QByteArray() << QByteArray("other objects: none\n") << false;
    }
    void otherObjects()
    {
        QFETCH(QByteArray, sql);
        QFETCH(QByteArray, listed);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        const QString db = makeBook(dir);
        if (!sql.isEmpty())
            tooltest::sql(db, sql);
        const Result checked = run({QStringLiteral("check"), db});
        QVERIFY2(checked.out.contains(listed), checked.out.constData());
        QCOMPARE(checked.status, refused ? 1 : 0);
        if (refused)
            QVERIFY2(checked.err.contains("another program's code that runs whenever a record is "
                                          "written"),
                     checked.err.constData());

        const QString csv = dir.filePath(QStringLiteral("in.csv"));
        writeAll(csv, "Full Name\r\nNew Person\r\n");
        const QByteArray before = hashOf(db);
        const Result imported = run({QStringLiteral("import"), csv, db});
        if (refused) {
            QCOMPARE(imported.status, 1);
            QVERIFY2(imported.err.contains("the table TBL_PERSON has a trigger") &&
                         imported.err.contains("Nothing was written"),
                     imported.err.constData());
            QCOMPARE(hashOf(db), before);
            // Reading goes on.
            QCOMPARE(run({QStringLiteral("import"), QStringLiteral("--dry-run"), csv, db}).status,
                     0);
            QCOMPARE(run({QStringLiteral("export"), db}).status, 0);
        } else {
            QVERIFY2(imported.status == 0, imported.err.constData());
            QCOMPARE(rows(db).size(), std::size_t(22));
        }
    }

    // Damage that SQLite's checks see: every command that reads the records refuses it with
    // the words check uses, and check --repair saves exactly the records that can be read.
    void damagedCopies_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("words"); // check's, and every other command's
        QTest::addColumn<bool>("lost");        // some records could not be read
        const QByteArray damagedWords = "the file is damaged (SQLite: ";
        for (const char *how : {"page copied over another", "page copied over an earlier one"})
            QTest::newRow(how) << QString::fromLatin1(how) << damagedWords << false;
        // The store's inspection of the file sees this one first, in the program's words.
        QTest::newRow("cut off") << QStringLiteral("cut off") << QByteArray("the file is cut off: ")
                                 << true;
        for (const char *how : {"a bit of a cell pointer flipped", "pages scribbled"})
            QTest::newRow(how) << QString::fromLatin1(how) << damagedWords << true;
    }
    void damagedCopies()
    {
        QFETCH(QString, how);
        QFETCH(QByteArray, words);
        QFETCH(bool, lost);
        QTemporaryDir dir;
        const QString good = makeBook(dir, 3000);
        const Rows original = rows(good);
        const QString db = dir.filePath(QStringLiteral("damaged.mdb"));
        writeAll(db, damaged(readAll(good), how));
        const QByteArray before = hashOf(db);
        const QString csv = dir.filePath(QStringLiteral("in.csv"));
        writeAll(csv, "Full Name\r\nNew Person\r\n");

        const Result checked = run({QStringLiteral("check"), db});
        QCOMPARE(checked.status, 1);
        QVERIFY2(checked.err.contains(words), checked.err.constData());
        const QList<QStringList> refusing = {
            {QStringLiteral("export"), db},
            {QStringLiteral("export"), QStringLiteral("--format=vcard"), db},
            {QStringLiteral("import"), csv, db},
            {QStringLiteral("import"), QStringLiteral("--dry-run"), csv, db},
            {QStringLiteral("convert"), db, dir.filePath(QStringLiteral("new.mdb"))},
        };
        for (const QStringList &args : refusing) {
            const Result r = run(args);
            QVERIFY2(r.status == 1 && r.err.contains(words),
                     qPrintable(args.join(u' ') + QStringLiteral(": ") + QString::fromUtf8(r.err)));
            QVERIFY2(r.out.isEmpty(), r.out.constData());
        }
        QCOMPARE(hashOf(db), before);

        const Result repaired = run({QStringLiteral("check"), QStringLiteral("--repair"), db});
        QVERIFY2(repaired.status == 0, repaired.err.constData());
        const QString made = dir.filePath(QStringLiteral("damaged.repaired.mdb"));
        QCOMPARE(hashOf(db), before); // the damaged file is kept
        const Rows saved = rows(made);
        // Every record saved is one of the good file's, whole, with its key.
        for (const Row &r : saved) {
            QVERIFY(r.key >= 1 && r.key <= 3001);
            QVERIFY2(r == original[std::size_t(r.key - 1)],
                     qPrintable(QStringLiteral("key %1 differs").arg(r.key)));
        }
        QVERIFY(saved.size() > 1000);
        QVERIFY2(repaired.out.contains(": saved " + QByteArray::number(saved.size()) +
                                       " records into " + QFile::encodeName(made) + "; "),
                 repaired.out.constData());
        // What could not be read and what has no record make up the rest of the keys.
        const QByteArray out = repaired.out;
        const auto numberBefore = [&](const QByteArray &text) {
            const qsizetype at = out.indexOf(text);
            if (at < 0)
                return qsizetype(0);
            qsizetype start = at;
            while (start > 0 && out[start - 1] >= '0' && out[start - 1] <= '9')
                --start;
            return out.mid(start, at - start).toLongLong();
        };
        const qsizetype unread = numberBefore(" could not be read\n");
        const qsizetype missing = numberBefore(" keys up to 3001 have no record");
        QCOMPARE(qsizetype(saved.size()) + unread + missing, qsizetype(3001));
        QCOMPARE(unread > 0, lost);
        const Result again = run({QStringLiteral("check"), made});
        QVERIFY2(again.status == 0, again.err.constData());
        QCOMPARE(QFile(made).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        // Keys are never given twice: new ones go on after the old file's highest.
        append(made, {{QByteArray("next"), {}, {}, {}, {}}});
        QCOMPARE(rows(made).back().key, 3002);
    }

    // The sync's tables go along with the records saved: the settings (but the sync token, so
    // that the next sync lists the whole address book) and the state of each record saved. The
    // state of a record not saved is dropped: the next sync takes it back from the server
    // rather than deleting its card there. Damage in the sync's tables loses only what it hit.
    void repairKeepsTheSync_data()
    {
        QTest::addColumn<bool>("synced");
        QTest::addColumn<QByteArray>("table"); // the table damaged
        QTest::addColumn<QByteArray>("how");   // two of its leaves, its root page, its schema
        QTest::newRow("sound") << true << QByteArray() << QByteArray();
        QTest::newRow("records lost") << true << QByteArray("TBL_PERSON") << QByteArray("leaves");
        QTest::newRow("sync state damaged")
            << true << QByteArray("TBL_SYNC_STATE") << QByteArray("leaves");
        QTest::newRow("sync state's root damaged")
            << true << QByteArray("TBL_SYNC_STATE") << QByteArray("root");
        QTest::newRow("sync state's schema damaged")
            << true << QByteArray("TBL_SYNC_STATE") << QByteArray("schema");
        QTest::newRow("sync settings damaged")
            << true << QByteArray("TBL_SYNC_SETTINGS") << QByteArray("leaves");
        QTest::newRow("never synced") << false << QByteArray("TBL_PERSON") << QByteArray("leaves");
    }
    void repairKeepsTheSync()
    {
        QFETCH(bool, synced);
        QFETCH(QByteArray, table);
        QFETCH(QByteArray, how);
        QTemporaryDir dir;
        const QString good = makeBook(dir, 3000);
        if (synced)
            addSyncTables(good);
        QByteArray bytes = readAll(good);
        if (how == "leaves") {
            const QList<qsizetype> pages = leaves(good, table.constData());
            QVERIFY(!pages.isEmpty());
            // The settings fit in one page; of the others, two pages inside.
            for (const qsizetype page :
                 pages.size() < 3
                     ? pages
                     : QList<qsizetype>{pages[pages.size() / 3], pages[pages.size() * 2 / 3]})
                scribble(bytes, page);
        } else if (how == "root") {
            const QByteArray q =
                "SELECT rootpage - 1 FROM sqlite_schema WHERE name = '" + table + "'";
            scribble(bytes, select(good, q.constData()).value(0).toLongLong());
        }
        const QString db = dir.filePath(QStringLiteral("damaged.mdb"));
        writeAll(db, bytes);
        if (how == "schema")
            sql(db, "PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql = 'CREATE TABLE " +
                        table + "(' WHERE name = '" + table + "'");

        const Result r = run({QStringLiteral("check"), QStringLiteral("--repair"), db});
        QVERIFY2(r.status == 0, r.err.constData());
        const QString made = dir.filePath(QStringLiteral("damaged.repaired.mdb"));
        const Result checked = run({QStringLiteral("check"), made});
        QVERIFY2(checked.status == 0 && checked.out.contains("other objects: none\n"),
                 checked.out.constData());
        const Rows saved = rows(made);
        QCOMPARE(saved.size() == 3001, table != "TBL_PERSON");
        if (!synced) {
            QCOMPARE(select(made, Schema), select(good, Schema)); // no sync tables
            QVERIFY2(!r.out.contains("sync"), r.out.constData());
            return;
        }
        // The tables as the sync creates them.
        QCOMPARE(select(made, Schema), select(good, Schema));

        QByteArrayList settings = select(good, SettingRows);
        settings.removeIf([](const QByteArray &s) { return s.startsWith("sync-token|"); });
        const QByteArrayList settingsMade = select(made, SettingRows);
        QCOMPARE(settingsMade, table == "TBL_SYNC_SETTINGS" ? QByteArrayList() : settings);
        QCOMPARE(r.out.contains("\n  the next sync lists the whole address book once\n"),
                 table != "TBL_SYNC_SETTINGS");
        QCOMPARE(r.out.contains("some could not be read: the next sync may need --url and "
                                "--user again\n"),
                 table == "TBL_SYNC_SETTINGS");

        // Each state row kept is the good file's, whole, and its record was saved.
        const QByteArrayList state = select(good, StateRows);
        const QByteArrayList stateMade = select(made, StateRows);
        std::set<std::int64_t> keys;
        for (const Row &row : saved)
            keys.insert(row.key);
        for (const QByteArray &row : stateMade) {
            QVERIFY2(state.contains(row), row.constData());
            QVERIFY(keys.count(row.split('|')[0].toLongLong()));
        }
        qsizetype ofSaved = 0;
        for (const QByteArray &row : state)
            ofSaved += qsizetype(keys.count(row.split('|')[0].toLongLong()));
        const qsizetype dropped = state.size() - stateMade.size();
        if (table == "TBL_SYNC_STATE") {
            // Only what lay in the damaged pages is lost, and it is named by its keys, with the
            // number of records saved there.
            QVERIFY2(r.out.contains("sync state: " + QByteArray::number(stateMade.size()) +
                                    " rows kept, 0 dropped\n"),
                     r.out.constData());
            if (how == "leaves") {
                QVERIFY(stateMade.size() > 2000 && stateMade.size() < 3000);
                QCOMPARE(r.out.count("  the sync state of keys "), 2);
            } else {
                QCOMPARE(stateMade.size(), 0);
                QVERIFY2(r.out.contains("  the sync state of keys 2 to 3001 lies in a damaged "
                                        "part of the file (3000 records saved there): "),
                         r.out.constData());
            }
            QVERIFY2(r.out.contains("the next sync may find those records twice, here and on the "
                                    "server\n"),
                     r.out.constData());
        } else {
            QCOMPARE(stateMade.size(), ofSaved);
            QVERIFY2(r.out.contains("sync state: " + QByteArray::number(stateMade.size()) +
                                    " rows kept, " + QByteArray::number(dropped) + " dropped\n"),
                     r.out.constData());
            QCOMPARE(dropped > 0, table == "TBL_PERSON");
            QCOMPARE(r.out.contains(QByteArray::number(dropped) +
                                    " of them belong to records not saved: the next sync takes "
                                    "those records back from the server\n"),
                     dropped > 0);
        }
    }

    void repairTargets()
    {
        QTemporaryDir dir;
        const QString db = makeBook(dir, 5);
        const QString named = dir.filePath(QStringLiteral("saved.mdb"));
        const Result r = run({QStringLiteral("check"), QStringLiteral("--repair=") + named, db});
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY2(r.out.contains("saved 6 records into " + QFile::encodeName(named) +
                                "; 0 could not be read\n"),
                 r.out.constData());
        COMPARE_ROWS(rows(db), rows(named));
        const QByteArray kept = hashOf(named);
        const Result exists =
            run({QStringLiteral("check"), QStringLiteral("--repair=") + named, db});
        QCOMPARE(exists.status, 1);
        QVERIFY2(exists.err.contains("exists already; it is not overwritten"),
                 exists.err.constData());
        QCOMPARE(hashOf(named), kept);
        const Result junk =
            run({QStringLiteral("check"), QStringLiteral("--repair"), csvLike(dir)});
        QCOMPARE(junk.status, 1);
        QVERIFY2(junk.err.contains("not a phone book database"), junk.err.constData());
        QCOMPARE(entries(dir.path()),
                 (QStringList{QStringLiteral("d.mdb"), QStringLiteral("notes.txt"),
                              QStringLiteral("saved.mdb")}));
    }

    // The journal of a save a crash interrupted: the commands that only read undo that save
    // first, as the phone book would, and then see a sound file; when they may not write the
    // file, they say what happened in plain words and do not call it damaged.
    void interruptedSave_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("check") << QStringList{QStringLiteral("check")};
        QTest::newRow("export") << QStringList{QStringLiteral("export")};
        QTest::newRow("import --dry-run") << QStringList{
            QStringLiteral("import"), QStringLiteral("--dry-run"), QStringLiteral("IN")};
    }
    void interruptedSave()
    {
        QFETCH(QStringList, command);
        QTemporaryDir dir;
        const QString good = makeBook(dir, 300);
        const QString db = dir.filePath(QStringLiteral("crashed.mdb"));
        crashedCopy(good, db);
        const QString csv = dir.filePath(QStringLiteral("in.csv"));
        writeAll(csv, "Full Name\r\nNew Person\r\n");
        command.replaceInStrings(QStringLiteral("IN"), csv);
        const Result expected = run(command + QStringList{good});
        QCOMPARE(expected.status, 0);

        if (::geteuid() == 0) {
            // As a user who may read the file but not write it or its folder.
            QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) |
                                                          QFileDevice::ReadOther |
                                                          QFileDevice::ExeOther));
            const QByteArray before = hashOf(db);
            const Result r = runAsNobody(dir, command + QStringList{db});
            QCOMPARE(r.status, 1);
            QVERIFY2(r.err.contains("a save was interrupted (a crash or power cut left its "
                                    "journal"),
                     r.err.constData());
            QVERIFY2(!r.err.contains("damaged") && !r.err.contains("NOT sound") &&
                         !r.err.contains("read-only"),
                     r.err.constData());
            QCOMPARE(hashOf(db), before);
            QVERIFY(QFile::remove(dir.filePath(QStringLiteral("zorvek-phonebook-db"))));
        }

        const Result r = run(command + QStringList{db});
        QVERIFY2(r.status == 0, r.err.constData());
        QCOMPARE(QByteArray(r.out).replace(QFile::encodeName(db), QFile::encodeName(good)),
                 expected.out);
        QVERIFY(!QFile::exists(db + QStringLiteral("-journal")));
        COMPARE_ROWS(rows(good), rows(db));
    }

    // A file in WAL mode: the commands that only read leave no -wal or -shm beside it.
    void walFileLeavesNothingBehind()
    {
        QTemporaryDir dir;
        const QString db = makeBook(dir, 30);
        sql(db, "PRAGMA journal_mode=WAL");
        const QString csv = dir.filePath(QStringLiteral("in.csv"));
        writeAll(csv, "Full Name\r\nNew Person\r\n");
        const QList<QStringList> reading = {
            {QStringLiteral("check"), db},
            {QStringLiteral("export"), db},
            {QStringLiteral("import"), QStringLiteral("--dry-run"), csv, db},
            {QStringLiteral("check"), QStringLiteral("--repair"), db},
        };
        for (const QStringList &args : reading) {
            const Result r = run(args);
            QVERIFY2(r.status == 0, r.err.constData());
            QStringList left = entries(dir.path());
            left.removeAll(QStringLiteral("d.repaired.mdb"));
            QCOMPARE(left, (QStringList{QStringLiteral("d.mdb"), QStringLiteral("in.csv")}));
        }
        // Still in WAL mode (bytes 18 and 19 of the header).
        QCOMPARE(readAll(db).mid(18, 2), QByteArray("\x02\x02"));
    }
};

QTEST_GUILESS_MAIN(TstTrust)
#include "tst_trust.moc"
