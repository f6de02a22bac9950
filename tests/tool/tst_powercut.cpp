// Power cuts during the tool's writing commands: the tool runs with a recording VFS preloaded
// (its own file calls recorded too), and the log is replayed to every cut point, keeping only
// what a power cut may keep. An import that reported success must be whole in the file, any
// other import whole or absent; an init leaves a sound phone book or none, and no temporary
// file survives the next command of the tool. A sync (against a Radicale started here on
// 127.0.0.1) that reported success must be whole in the file: its records and its state.

#include "helpers.h"
#include "powercut.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace tooltest;

namespace {

// Runs the tool with the recording VFS logging to `log`.
Result runRecorded(const QStringList &args, const QString &log, bool dropSyncs = false)
{
    // The child starts from the whole environment of the test and gets the recording variables on
    // top. They are set in this copy only, so calls that use plain run() stay unrecorded.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ZORVEK_CUT_PRELOAD));
    env.insert(QStringLiteral("ZORVEK_CUT_LOG"), log);
    // Written as "0" too when syncs are kept, so that a value inherited from the caller's
    // environment cannot turn a normal run into the control.
    env.insert(QStringLiteral("ZORVEK_CUT_DROP_SYNCS"),
               dropSyncs ? QStringLiteral("1") : QStringLiteral("0"));
    // The module is loaded before a sanitizer's runtime.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               QStringLiteral("detect_leaks=0:abort_on_error=1:verify_asan_link_order=0"));
    return run(args, {}, env);
}

// Opens read-write because SQLite must roll back a journal left by the cut before the file can be
// judged, and a read-only connection cannot do that. The replay checks call this before they read
// rows, so those reads see the recovered file.
bool integrityOk(const QString &path)
{
    sqlite3 *db = nullptr;
    bool ok = false;
    // Without SQLITE_OPEN_CREATE a missing file is a failure here; with it, a new empty database
    // would be made and pass as sound.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        // The return code needs no test: when prepare fails, st is null, the condition below gives
        // false, and sqlite3_finalize accepts null.
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
        // A sound database answers with a single row "ok"; otherwise the rows describe the damage,
        // so the first row decides.
        ok = st && sqlite3_step(st) == SQLITE_ROW &&
             qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "ok") == 0;
        sqlite3_finalize(st);
    }
    // Outside the if, because sqlite3_open_v2 usually hands out a handle even when it fails, and
    // that handle must be closed as well.
    sqlite3_close(db);
    return ok;
}

// The result of one replay. The checks add to lost and broken through fail(), which counts each
// failure but keeps the text of the first one alone, for the message of the final QVERIFY2.
struct Tally {
    std::size_t cuts = 0;
    std::size_t states = 0;
    std::size_t lost = 0;   // the import reported success, and it is not in the file
    std::size_t broken = 0; // damaged, in part, or a temporary left
    QString first;
    // `count` is meant to be lost or broken of this same Tally. The text uses cuts - 1, the number
    // of log entries, so cuts must be set before a check can fail: from 0 the unsigned subtraction
    // would wrap around.
    void fail(std::size_t &count, const powercut::CrashState &s, const QString &what)
    {
        ++count;
        if (first.isEmpty())
            first = QStringLiteral("cut %1 of %2 (%3): %4")
                        .arg(s.cut)
                        .arg(cuts - 1)
                        .arg(QString::fromStdString(s.how))
                        .arg(what);
    }
};

// Rebuilds the states that a cut could leave, from the files in `before` and the writes logged
// under `folder`, and hands each to `check`. The check gets the state, the folder it was written
// to and the tally to report into.
Tally replay(
    const QString &log, const QString &folder, const powercut::Files &before,
    const std::function<void(const powercut::CrashState &, const QString &, Tally &)> &check)
{
    Tally t;
    const auto entries = powercut::readLog(log.toStdString());
    // A cut can fall before the first entry, between two entries or after the last: 10 entries
    // give 11 cuts, numbered 0 to 10.
    t.cuts = entries.size() + 1;
    QTemporaryDir crash;
    // One folder serves every state in turn, so a check must finish with its files before it
    // returns.
    const QString crashFolder = QDir(crash.path()).canonicalPath();
    // The count of states is kept apart from the count of cuts, since one cut can leave several
    // outcomes, depending on which unsynced writes survived; s.how tells them apart in a failure
    // text.
    t.states = powercut::forEachCrash(entries, folder.toStdString(), before,
                                      [&](const powercut::CrashState &s) {
                                          powercut::materialize(s.files, crashFolder.toStdString());
                                          check(s, crashFolder, t);
                                      });
    return t;
}

// Every row of the tables a sync writes, as text; "no table T" for a table not there.
QStringList syncedTables(const QString &path)
{
    // Two results are compared as whole lists, so errors become lines of text as well: a database
    // that cannot be opened, or a table that is not there, differs from a good result and needs no
    // separate error path.
    QStringList out;
    sqlite3 *db = nullptr;
    // Read-only is enough for the crash states, because integrityOk() has opened the file
    // read-write before and any rollback is done.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return {QStringLiteral("cannot open")};
    }
    for (const char *table : {"TBL_PERSON", "TBL_SYNC_STATE", "TBL_SYNC_SETTINGS"}) {
        sqlite3_stmt *st = nullptr;
        // Ordered by the first column, so that the lists do not depend on where the rows lie in
        // the file.
        const QByteArray select = QByteArray("SELECT * FROM ") + table + " ORDER BY 1";
        // A failed prepare leaves st null, so the continue skips no sqlite3_finalize that is
        // needed.
        if (sqlite3_prepare_v2(db, select.constData(), -1, &st, nullptr) != SQLITE_OK) {
            out << QStringLiteral("no table ") + QLatin1String(table);
            continue;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            QString line = QLatin1String(table);
            // The type is asked before the text: sqlite3_column_text may convert the value, and
            // the type is undefined after that. A row with 7 and a null becomes
            // "TBL_PERSON|7|NULL".
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                line += u'|' + (sqlite3_column_type(st, c) == SQLITE_NULL
                                    ? QStringLiteral("NULL")
                                    : QString::fromUtf8(reinterpret_cast<const char *>(
                                          sqlite3_column_text(st, c))));
            out << line;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// A Radicale on 127.0.0.1 for the time of a test (dav_server.py, stopped when this ends).
struct DavServer {
    QProcess process;
    QString url, user, password;
    bool start()
    {
        // -B keeps Python from writing bytecode files beside the script.
        process.start(QStringLiteral(ZORVEK_PYTHON),
                      {QStringLiteral("-B"), QStringLiteral(ZORVEK_DAV_SERVER)});
        if (!process.waitForStarted(10000))
            return false;
        // Waits for a complete line, as output may arrive in pieces. The 60 seconds apply to each
        // wait for more data, not to the whole start.
        while (!process.canReadLine())
            if (!process.waitForReadyRead(60000))
                return false;
        // The line must hold exactly three words, URL, user and password, with spaces between
        // them. A password with a space in it would make four and fail the start.
        const QStringList said =
            QString::fromUtf8(process.readLine().trimmed()).split(u' ', Qt::SkipEmptyParts);
        if (said.size() != 3)
            return false;
        url = said[0];
        user = said[1];
        password = said[2];
        return true;
    }
    ~DavServer()
    {
        // Closing the server's standard input comes first and leaves it 20 seconds to end by
        // itself. After a kill the second wait lets the process be reaped before the QProcess is
        // destroyed.
        process.closeWriteChannel();
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
        }
    }
};

// Used for the CSV, for the "added 2000 records" that the tool must print, and for the growth of
// the phone book, so a new value needs no other change.
constexpr int Imported = 2000;

// Imports into a sample phone book while recording, then judges every crash state. When the set-up
// goes wrong it still returns a Tally, so the caller must ask QTest whether a check failed before
// it uses the numbers.
Tally cutImport(bool dropSyncs)
{
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).canonicalPath();
    const QString db = folder + QStringLiteral("/d.mdb");
    // QCOMPARE returns without a value on failure, which a function returning Tally does not
    // allow; the lambda takes that return. The failure is recorded and this function goes on.
    [&] { QCOMPARE(run({QStringLiteral("init"), QStringLiteral("--sample=50"), db}).status, 0); }();
    // The CSV and the log lie in a folder of their own, so that the snapshot and the replayed
    // folder hold the phone book's files and nothing of the test.
    QTemporaryDir other;
    const QString csv = other.filePath(QStringLiteral("in.csv"));
    QByteArray text = "Full Name,Phone\r\n";
    for (int i = 0; i < Imported; ++i)
        text +=
            "Imported Person " + QByteArray::number(i) + ",555 " + QByteArray::number(i) + "\r\n";
    writeAll(csv, text);
    // The old rows and the snapshot must both be taken after init and before the recorded run:
    // they are the state from which the log is replayed.
    const Rows old = rows(db);
    const powercut::Files before = powercut::snapshot(folder.toStdString());
    const QString log = other.filePath(QStringLiteral("cut.log"));
    const Result r = runRecorded({QStringLiteral("import"), csv, db}, log, dropSyncs);
    [&] {
        QVERIFY2(r.status == 0 &&
                     r.err.contains("added " + QByteArray::number(Imported) + " records"),
                 r.err.constData());
    }();
    const Rows all = rows(db);
    // The empty Tally has 0 states, so the caller's demand for more than 100 fails and a wrong
    // import cannot pass.
    if (all.size() != old.size() + std::size_t(Imported))
        return {};

    return replay(
        log, folder, before, [&](const powercut::CrashState &s, const QString &crash, Tally &t) {
            const QString path = crash + QStringLiteral("/d.mdb");
            // Comes before rows(), both to recover the file and because rows read from a damaged
            // one would prove nothing.
            if (!integrityOk(path))
                return t.fail(t.broken, s, QStringLiteral("not sound"));
            const Rows now = rows(path);
            // The whole import is right at every cut, even before the tool has reported: the
            // commit can reach the disk before the command ends.
            if (now == all)
                return;
            if (now != old)
                return t.fail(t.broken, s,
                              QStringLiteral("%1 records, neither before (%2) nor "
                                             "after (%3)")
                                  .arg(now.size())
                                  .arg(old.size())
                                  .arg(all.size()));
            // Finding the old rows is right as long as the command was still running. After the
            // last entry the tool has reported success, and the same rows mean a loss.
            if (s.afterLast)
                t.fail(t.lost, s, QStringLiteral("the import was reported done and is gone"));
        });
}

} // namespace

class TstPowercut : public QObject {
    Q_OBJECT

private slots:
    // QTest runs each test once for every row of its _data function. The control rows expect
    // losses: they show that zero losses in the normal rows come from the tool's syncs and not
    // from a replay that cannot see any.
    void importIsWholeOrAbsent_data()
    {
        QTest::addColumn<bool>("dropSyncs");
        QTest::newRow("as the tool writes") << false;
        // A control: without syncs the replay must see the reported import lost.
        QTest::newRow("control: no syncs (synchronous OFF)") << true;
    }
    void importIsWholeOrAbsent()
    {
        QFETCH(bool, dropSyncs);
        const Tally t = cutImport(dropSyncs);
        // The checks in cutImport() sit in lambdas, so their failure ends the lambda alone; this
        // stops the test itself.
        if (QTest::currentTestFailed())
            return;
        qInfo("import of %d records: %zu cut points, %zu crash states; %zu lost the reported "
              "import, %zu damaged or in part",
              Imported, t.cuts, t.states, t.lost, t.broken);
        // An empty or nearly empty log would give no losses and no damage either. The minimum
        // keeps such a run from passing.
        QVERIFY(t.states > 100);
        // The control does not look at t.broken, since writes kept in any order without syncs may
        // also damage the file.
        if (dropSyncs)
            QVERIFY2(t.lost > 0, "the control lost nothing: the replay sees no losses");
        else
            QVERIFY2(t.lost == 0 && t.broken == 0, qPrintable(t.first));
    }

    // init, and convert in place: the new file appears whole or not at all, the old file
    // (convert) is kept, and no temporary survives the next command of the tool.
    void newFileWholeOrAbsent_data()
    {
        QTest::addColumn<bool>("convert");
        QTest::newRow("init --sample=40") << false;
        QTest::newRow("convert in place") << true;
    }
    void newFileWholeOrAbsent()
    {
        QFETCH(bool, convert);
        QTemporaryDir dir;
        const QString folder = QDir(dir.path()).canonicalPath();
        const QString db = folder + QStringLiteral("/d.mdb");
        const QString kept = db + QStringLiteral(".jet");
        // Stays empty for init, where there is no old file to keep.
        QByteArray jet;
        if (convert) {
            QVERIFY(QFile::copy(fixture(QStringLiteral("node-adodb/node-adodb.mdb")), db));
            jet = readAll(db);
        }
        // For init this is an empty folder, for convert the old file alone.
        const powercut::Files before = powercut::snapshot(folder.toStdString());
        QTemporaryDir other;
        const QString log = other.filePath(QStringLiteral("cut.log"));
        const QStringList args =
            convert ? QStringList{QStringLiteral("convert"), QStringLiteral("--table=Users"), db}
                    : QStringList{QStringLiteral("init"), QStringLiteral("--sample=40"), db};
        const Result r = runRecorded(args, log);
        QVERIFY2(r.status == 0, r.err.constData());
        const Rows made = rows(db);
        QVERIFY(!made.empty());

        const Tally t = replay(
            log, folder, before,
            [&](const powercut::CrashState &s, const QString &crash, Tally &tally) {
                const QString path = crash + QStringLiteral("/d.mdb");
                // The next command of the tool, whatever it is, clears what the cut left.
                const Result next = run({QStringLiteral("check"), path});
                QStringList left = entries(crash);
                // Takes the kept file out of the list and notes whether it was there; what remains
                // must be d.mdb or nothing.
                const bool keptOld = left.removeAll(QStringLiteral("d.mdb.jet")) > 0;
                if (keptOld && readAll(crash + QStringLiteral("/d.mdb.jet")) != jet)
                    return tally.fail(tally.broken, s, QStringLiteral("the old file changed"));
                if (left != QStringList{QStringLiteral("d.mdb")} && !left.isEmpty())
                    return tally.fail(tally.broken, s,
                                      QStringLiteral("left behind: ") +
                                          left.join(QStringLiteral(", ")));
                // No d.mdb means the new file has not appeared. In a convert that is also the
                // moment when the old file already has its .jet name and the new one is not yet in
                // place. A d.mdb with the old bytes means that nothing has been replaced.
                const bool old = left.isEmpty() || (convert && readAll(path) == jet);
                if (old) {
                    // After success the old state is a loss. Before it, the one loss is a convert
                    // with neither d.mdb nor d.mdb.jet, as the user's data would then be nowhere.
                    if (s.afterLast)
                        tally.fail(tally.lost, s, QStringLiteral("the new file is gone"));
                    else if (convert && left.isEmpty() && !keptOld)
                        tally.fail(tally.lost, s, QStringLiteral("the old file is gone"));
                    return;
                }
                // What is left here counts as the new file, so it must pass the tool's own check,
                // hold the rows of the uncut run and, in a convert, have the old file beside it.
                if (next.status != 0 || rows(path) != made || (convert && !keptOld))
                    tally.fail(tally.broken, s,
                               QStringLiteral("the new file is not whole, or the old one not "
                                              "kept: ") +
                                   QString::fromUtf8(next.err));
            });
        qInfo("%s: %zu cut points, %zu crash states; %zu lost, %zu left a temporary or a file "
              "in part",
              QTest::currentDataTag(), t.cuts, t.states, t.lost, t.broken);
        // A run that logged next to nothing would pass the next line without having tested
        // anything.
        QVERIFY(t.cuts > 5);
        QVERIFY2(t.lost == 0 && t.broken == 0, qPrintable(t.first));
    }

    // A first sync both ways (cards from the server pulled, the records sent and noted, in
    // several transactions): once it has reported success, every cut leaves it whole.
    void syncIsDurable_data()
    {
        QTest::addColumn<bool>("dropSyncs");
        QTest::newRow("as the tool writes") << false;
        // A control: without syncs (synchronous OFF) the reported sync must be seen lost.
        QTest::newRow("control: no syncs (synchronous OFF)") << true;
    }
    void syncIsDurable()
    {
        QFETCH(bool, dropSyncs);
        // Declared before everything that talks to it, so it outlives both syncs and is stopped
        // even when a QVERIFY leaves the test early.
        DavServer server;
        QVERIFY2(server.start(), server.process.readAllStandardError().constData());
        QTemporaryDir other;
        const QString password = other.filePath(QStringLiteral("password"));
        writeAll(password, server.password.toUtf8() + '\n');
        // Both syncs use the same account and differ in the phone book alone, so what the first
        // one sends is what the second one finds.
        const auto sync = [&](const QString &db) {
            return QStringList{QStringLiteral("sync"),
                               QStringLiteral("--url"),
                               server.url,
                               QStringLiteral("--user"),
                               server.user,
                               QStringLiteral("--password-file"),
                               password,
                               db};
        };
        // The server's cards come from another phone book.
        const QString phone = other.filePath(QStringLiteral("phone.mdb"));
        QCOMPARE(run({QStringLiteral("init"), phone}).status, 0);
        QByteArray text = "Full Name,Phone\r\n";
        for (int i = 0; i < 40; ++i)
            text += "Server Person " + QByteArray::number(i) + ",555 1" + QByteArray::number(i) +
                    "\r\n";
        writeAll(other.filePath(QStringLiteral("server.csv")), text);
        QCOMPARE(
            run({QStringLiteral("import"), other.filePath(QStringLiteral("server.csv")), phone})
                .status,
            0);
        // Not recorded: it only puts the 40 cards on the server. Without it the recorded sync
        // would have nothing to pull and would test one direction.
        const Result seeded = run(sync(phone));
        QVERIFY2(seeded.status == 0, seeded.err.constData());

        QTemporaryDir dir;
        const QString folder = QDir(dir.path()).canonicalPath();
        const QString db = folder + QStringLiteral("/d.mdb");
        QCOMPARE(run({QStringLiteral("init"), QStringLiteral("--sample=60"), db}).status, 0);
        // Taken after init and before the recorded sync, together with the old table contents,
        // which later tell a sync that is gone from one that is there in part.
        const powercut::Files before = powercut::snapshot(folder.toStdString());
        const QStringList old = syncedTables(db);
        const QString log = other.filePath(QStringLiteral("cut.log"));
        const Result r = runRecorded(sync(db), log, dropSyncs);
        QVERIFY2(r.status == 0, r.err.constData());
        const QStringList synced = syncedTables(db);
        // 60 samples, 40 pulled cards and one record more make 101. A sync that pulled nothing, or
        // a card twice, stops here and is not replayed.
        QVERIFY(rows(db).size() == 1 + 60 + 40);

        const Tally t = replay(
            log, folder, before,
            [&](const powercut::CrashState &s, const QString &crash, Tally &tally) {
                const QString path = crash + QStringLiteral("/d.mdb");
                // Soundness is asked at every cut, but the contents only after the last entry: the
                // sync commits several times, so a cut in between may rightly leave some of its
                // records.
                if (!integrityOk(path))
                    return tally.fail(tally.broken, s, QStringLiteral("not sound"));
                if (s.afterLast && syncedTables(path) != synced)
                    tally.fail(tally.lost, s,
                               syncedTables(path) == old
                                   ? QStringLiteral("the sync was reported done and is gone")
                                   : QStringLiteral("the sync was reported done and is there "
                                                    "in part"));
            });
        qInfo("sync of 60 records up and 40 down: %zu cut points, %zu crash states; %zu lost "
              "the reported sync, %zu damaged",
              t.cuts, t.states, t.lost, t.broken);
        // As in the import test, too few states would make the absence of losses meaningless.
        QVERIFY(t.states > 50);
        if (dropSyncs)
            QVERIFY2(t.lost > 0, "the control lost nothing: the replay sees no losses");
        else
            QVERIFY2(t.lost == 0 && t.broken == 0, qPrintable(t.first));
    }
};

QTEST_GUILESS_MAIN(TstPowercut)
#include "tst_powercut.moc"
