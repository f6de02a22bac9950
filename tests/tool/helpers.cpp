/*
 * Runs the built tool as a child process and reads, fills and compares its database files directly
 * through SQLite. Both ways of running it end in the same collecting step, and a process that
 * fails to start, crashes or overruns its time keeps status -1. The pausing variant talks to the
 * tool through two files in a temporary folder. Rows read from a file can be compared with
 * expected ones, which gives a text for the first difference.
 */
#include "helpers.h"

#include "store/detail.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace tooltest {

QString toolPath()
{
    return QStringLiteral(ZORVEK_TOOL);
}

QString fixture(const QString &name)
{
    // The macro must expand to a string literal, because it is joined to the slash at compile
    // time.
    return QStringLiteral(ZORVEK_TOOL_FIXTURES "/") + name;
}

namespace {

// Waits for the tool (at most 5 minutes, then kills it) and takes what it wrote and its status.
Result finished(QProcess &p)
{
    Result r;
    if (!p.waitForFinished(300000)) {
        p.kill();
        // Waits for the killed process to end before its QProcess is destroyed. What it had
        // written is not returned.
        p.waitForFinished();
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    if (p.exitStatus() == QProcess::NormalExit)
        r.status = p.exitCode();
    return r;
}

} // namespace

Result run(const QStringList &args, const QByteArray &input,
           const std::optional<QProcessEnvironment> &env)
{
    QProcess p;
    if (env)
        p.setProcessEnvironment(*env);
    p.start(toolPath(), args);
    Result r;
    if (!p.waitForStarted(10000))
        return r;
    if (!input.isEmpty())
        p.write(input);
    // Gives the tool end of file on its stdin once the input is sent; a tool that reads to the end
    // would otherwise wait until the time limit.
    p.closeWriteChannel();
    return finished(p);
}

Result runWithPauseBeforeRecheck(const QStringList &args, const std::function<void()> &between,
                                 bool *reached)
{
    // The folder lives until this function returns, which is after the tool has finished with it.
    QTemporaryDir seam;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZORVEK_TEST_BEFORE_RECHECK"), seam.path());
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(toolPath(), args);
    Result r;
    *reached = false;
    if (!p.waitForStarted(10000))
        return r;
    p.closeWriteChannel();
    const QString waiting = seam.filePath(QStringLiteral("waiting"));
    QElapsedTimer timer;
    timer.start();
    // Ends when the tool exits, signals or takes two minutes. The short wait both paces the loop
    // and lets QProcess notice an exit, as no event loop runs here.
    while (p.state() != QProcess::NotRunning && !QFile::exists(waiting) && timer.elapsed() < 120000)
        p.waitForFinished(10);
    if (QFile::exists(waiting)) {
        *reached = true;
        between();
    }
    // Written even if the signal did not come, so a tool that gets there late is not left waiting.
    writeAll(seam.filePath(QStringLiteral("go")), "go");
    return finished(p);
}

namespace {
// The file opened for reading and writing; `db` is null when it cannot be opened.
struct Db {
    store::detail::DbPtr handle;
    sqlite3 *db = nullptr;
    explicit Db(const QString &path)
    {
        sqlite3 *raw = nullptr;
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                                       SQLITE_OPEN_READWRITE, nullptr);
        // SQLite usually returns a handle even when opening fails, and it must be closed too, so
        // it is owned before the result is looked at.
        handle.reset(raw);
        if (rc == SQLITE_OK)
            db = raw;
    }
};
} // namespace

Rows rows(const QString &dbPath)
{
    Rows result;
    Db d(dbPath);
    if (!d.db)
        return result;
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(d.db,
                       "SELECT TBL_PERSON_ID, TXT0, TXT1, TXT2, TXT3, TXT4 FROM TBL_PERSON "
                       "ORDER BY TBL_PERSON_ID",
                       -1, &s, nullptr);
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        Row r;
        r.key = sqlite3_column_int64(s, 0);
        // Column 0 is the key, so text i is in column i + 1. An empty text gives an empty array,
        // while Null leaves nullopt.
        for (int i = 0; i < 5; ++i)
            if (sqlite3_column_type(s, i + 1) != SQLITE_NULL)
                r.txt[static_cast<std::size_t>(i)] =
                    QByteArray(static_cast<const char *>(sqlite3_column_blob(s, i + 1)),
                               sqlite3_column_bytes(s, i + 1));
        result.push_back(r);
    }
    sqlite3_finalize(s);
    return result;
}

void append(const QString &dbPath, const std::vector<testbook::Cells> &rs)
{
    Db d(dbPath);
    // On failure these checks mark the test as failed but return from this function alone; the
    // caller goes on.
    QVERIFY(d.db);
    sqlite3_stmt *s = nullptr;
    QCOMPARE(sqlite3_prepare_v2(d.db,
                                "INSERT INTO TBL_PERSON(TXT0, TXT1, TXT2, TXT3, TXT4) "
                                "VALUES(?, ?, ?, ?, ?)",
                                -1, &s, nullptr),
             SQLITE_OK);
    for (const auto &r : rs) {
        for (int i = 0; i < 5; ++i) {
            const auto &v = r[static_cast<std::size_t>(i)];
            if (v)
                sqlite3_bind_text(s, i + 1, v->constData(), static_cast<int>(v->size()),
                                  SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(s, i + 1);
        }
        QCOMPARE(sqlite3_step(s), SQLITE_DONE);
        // A statement must be reset before new values can be bound. Bindings outlive the reset,
        // which is why Null is bound explicitly above.
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
}

namespace {
QString show(const Row &r)
{
    QString s = QString::number(r.key);
    for (const auto &t : r.txt)
        s += t ? QStringLiteral(" [%1]").arg(QString::fromUtf8(*t)) : QStringLiteral(" Null");
    return s;
}
} // namespace

QString difference(const Rows &expected, const Rows &actual)
{
    const std::size_t n = std::min(expected.size(), actual.size());
    // Rows are compared by place, counted from 0, before the sizes: keys 1, 2, 3 against 1, 3 are
    // reported as row 1 differing, not as a missing row.
    for (std::size_t i = 0; i < n; ++i)
        if (!(expected[i] == actual[i]))
            return QStringLiteral("row %1 differs:\n  expected %2\n  actual   %3")
                .arg(i)
                .arg(show(expected[i]), show(actual[i]));
    if (expected.size() != actual.size())
        return QStringLiteral("expected %1 rows, got %2").arg(expected.size()).arg(actual.size());
    return {};
}

QStringList entries(const QString &dir)
{
    // Hidden and system entries are included so that a leftover temporary file with a leading dot
    // is seen as well.
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace tooltest
