// Power cuts during a run of saves through the record set: the file-system calls are recorded
// by a VFS over SQLite's own and replayed to every cut point, keeping only what a power cut may
// keep. Every save the record set acknowledged must be in the file the next start opens, and
// no save may be there in part.

#include "fixture.h"
#include "powercut.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <map>

using namespace storefixture;

namespace {

constexpr int Saves = 12;

// Key → full name and phone: what the table holds.
using State = std::map<int, std::pair<QString, QString>>;

// The table after the first `n` saves: odd saves add "Added i", even ones change the phone of
// key 2 to "edit i".
State expectedAfter(int n)
{
    State s{{1, {QStringLiteral("Anna"), {}}},
            {2, {QStringLiteral("Bert"), {}}},
            {3, {QStringLiteral("Cleo"), {}}}};
    int next = 4;
    for (int i = 1; i <= n; ++i) {
        if (i % 2 == 1)
            s[next++] = {QStringLiteral("Added %1").arg(i), {}};
        else
            s[2].second = QStringLiteral("edit %1").arg(i);
    }
    return s;
}

// The table of a crash state as the program's next start sees it; nullopt when the store
// refuses the file or SQLite's check does not say "ok". `why` gets the reason.
std::optional<State> reopen(const QString &path, QString &why)
{
    if (const auto e = openError(path)) {
        why = e->description();
        return std::nullopt;
    }
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, "unix");
    std::optional<State> out;
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    const bool ok = sqlite3_step(st) == SQLITE_ROW &&
                    qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "ok") == 0;
    sqlite3_finalize(st);
    if (!ok) {
        why = QStringLiteral("integrity check failed");
    } else {
        State s;
        sqlite3_prepare_v2(db, "SELECT TBL_PERSON_ID, TXT0, TXT1 FROM TBL_PERSON", -1, &st,
                           nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            const auto text = [&](int c) {
                return QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(st, c)));
            };
            s[sqlite3_column_int(st, 0)] = {text(1), text(2)};
        }
        sqlite3_finalize(st);
        out = s;
    }
    sqlite3_close(db);
    return out;
}

struct Tally {
    std::size_t cuts = 0;
    std::size_t states = 0;
    std::size_t lost = 0;   // an acknowledged save is missing
    std::size_t broken = 0; // refused, damaged, or a state no run of whole saves gives
    QString first;          // the first failure, for the message
};

// Runs the saves with `synchronous` ("" for the store's own setting), recording them, then
// replays every cut.
Tally runSaves(const QByteArray &synchronous)
{
    Tally t;
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).canonicalPath();
    const QString path = folder + QStringLiteral("/d.mdb");
    makeBook(path, names({QStringLiteral("Anna"), QStringLiteral("Bert"), QStringLiteral("Cleo")}));
    const powercut::Files before = powercut::snapshot(folder.toStdString());
    QTemporaryDir logDir;
    const std::string log = logDir.filePath(QStringLiteral("cut.log")).toStdString();
    cutvfs::install(log, true);
    {
        Book book(path);
        if (!synchronous.isEmpty())
            sqlite3_exec(book.con.handle(), ("PRAGMA synchronous=" + synchronous).constData(),
                         nullptr, nullptr, nullptr);
        for (int i = 1; i <= Saves; ++i) {
            if (i % 2 == 1) {
                book.rs.AddNew();
                book.rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("Added %1").arg(i));
            } else {
                book.rs.Find(QStringLiteral("TBL_PERSON_ID = 2"));
                book.rs.SetValue(QStringLiteral("TXT1"), QStringLiteral("edit %1").arg(i));
            }
            book.rs.Update();
            cutvfs::mark(std::uint64_t(i));
        }
    }
    cutvfs::uninstall();
    const auto entries = powercut::readLog(log);
    t.cuts = entries.size() + 1;

    QTemporaryDir crashDir;
    const std::string crash = crashDir.path().toStdString();
    const QString crashPath = crashDir.filePath(QStringLiteral("d.mdb"));
    std::vector<State> expected;
    for (int n = 0; n <= Saves; ++n)
        expected.push_back(expectedAfter(n));
    t.states = powercut::forEachCrash(
        entries, folder.toStdString(), before, [&](const powercut::CrashState &s) {
            powercut::materialize(s.files, crash);
            QString why;
            const auto state = reopen(crashPath, why);
            const int acked = int(s.acknowledged);
            const auto fail = [&](std::size_t &count, const QString &what) {
                if (++count == 1 && t.first.isEmpty())
                    t.first = QStringLiteral("cut %1 (%2), %3 saves acknowledged: %4")
                                  .arg(s.cut)
                                  .arg(QString::fromStdString(s.how))
                                  .arg(acked)
                                  .arg(what);
            };
            if (!state) {
                fail(t.broken, why);
                return;
            }
            // The save in progress at the cut may be there or not; nothing else may differ.
            if (*state == expected[std::size_t(acked)] ||
                (acked < Saves && *state == expected[std::size_t(acked) + 1]))
                return;
            for (int n = 0; n < acked; ++n)
                if (*state == expected[std::size_t(n)]) {
                    fail(t.lost, QStringLiteral("only %1 saves are in the file").arg(n));
                    return;
                }
            fail(t.broken, QStringLiteral("the table matches no run of whole saves"));
        });
    return t;
}

} // namespace

class TstPowercut : public QObject {
    Q_OBJECT

private slots:
    void savesSurviveEveryCut_data()
    {
        QTest::addColumn<QByteArray>("synchronous");
        QTest::addColumn<bool>("mayLose");
        QTest::newRow("the store's own setting") << QByteArray() << false;
        // Controls: they must lose saves, or the replay would not see losses at all. FULL
        // syncs the file but not the folder after the journal is removed.
        QTest::newRow("control: synchronous OFF") << QByteArray("OFF") << true;
        QTest::newRow("control: synchronous FULL") << QByteArray("FULL") << true;
    }
    void savesSurviveEveryCut()
    {
        QFETCH(QByteArray, synchronous);
        QFETCH(bool, mayLose);
        const Tally t = runSaves(synchronous);
        qInfo("%d saves: %zu cut points, %zu crash states; %zu lost an acknowledged save, %zu "
              "half-written or refused",
              Saves, t.cuts, t.states, t.lost, t.broken);
        QVERIFY(t.states > std::size_t(Saves) * 10);
        if (mayLose) {
            QVERIFY2(t.lost > 0, "the control lost nothing: the replay sees no losses");
        } else {
            QVERIFY2(t.lost == 0 && t.broken == 0, qPrintable(t.first));
        }
    }
};

QTEST_GUILESS_MAIN(TstPowercut)
#include "tst_powercut.moc"
