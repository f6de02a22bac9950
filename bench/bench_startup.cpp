// Start-up of the program on files of 100,000 and 1,000,000 sample persons:
//   start  one interval, from the exec of a process that runs the program's own Main (this
//          benchmark, started again with --first-frame) to the end of the first paint of the
//          main window, store open and damage check included;
//   open   the store's own open (connection and record set) on the same file, in-process;
//   sqlite3 the sqlite3 program printing the whole table to /dev/null, its own start included.
// Targets: start <= open + 0.3 s; start within 1.0x sqlite3's time at 1,000,000 on 1
// processor, 2 and all that this process may use (the affinity that taskset sets, inherited
// by the programs started), and at 100,000 on 2 and all. At 100,000 on 1 processor the ratio
// is printed without a target: there the window's own making (its libraries, fonts and
// controls, about 35 ms of the one processor) is most of the time. A second copy of the program,
// which finds the first one's name taken, ends within 2 s. The window's resident memory at
// 1,000,000 persons, beyond the same window on an empty phone book, within 1.2x the table's text.
// Medians of 7 runs; a missed target is marked MISSED and the count of missed targets is printed
// last. Runs on the platform in QT_QPA_PLATFORM (offscreen by default; xcb with DISPLAY set).

#include "bench_sample.h"
#include "bench_targets.h"

#include "app/startup.h"
#include "app/toolkit/program.h"
#include "ui/main/frm1.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <sched.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;

const char *mark(bool met)
{
    return bench::targets.mark(met);
}

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Resident and anonymous memory of this process, in kB.
void memoryKb(long &resident, long &anon)
{
    resident = anon = 0;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            std::sscanf(line, "VmRSS: %ld kB", &resident);
            std::sscanf(line, "RssAnon: %ld kB", &anon);
        }
        std::fclose(f);
    }
}

// In the started copy: once the main window has had its first paint, the time (steady clock)
// and the memory go to standard output and the process ends at once.
class FirstFrame : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint) {
            auto *w = qobject_cast<QWidget *>(watched);
            if (w && qobject_cast<frm1 *>(w->window())) {
                m_seen = true;
                // After the paint that is under way has ended.
                QTimer::singleShot(0, [] {
                    const long long ns = nowNs();
                    long resident = 0, anon = 0;
                    memoryKb(resident, anon);
                    std::printf("%lld %ld %ld\n", ns, resident, anon);
                    std::fflush(stdout);
                    ::_exit(0);
                });
            }
        }
        return false;
    }

private:
    bool m_seen = false;
};

void watchFirstFrame()
{
    qApp->installEventFilter(new FirstFrame(qApp));
}

struct Started {
    double ms = 0;
    long residentKb = 0;
    long anonKb = 0;
};

// The program's Main on `path` in a process of its own, from exec to its first frame.
Started startToFirstFrame(const QString &path)
{
    QProcess p;
    const long long t0 = nowNs();
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--first-frame"), path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        die("the started copy did not show its window");
    long long ns = 0;
    Started s;
    if (std::sscanf(p.readAllStandardOutput().constData(), "%lld %ld %ld", &ns, &s.residentKb,
                    &s.anonKb) != 3)
        die("the started copy did not report its first frame");
    s.ms = double(ns - t0) / 1e6;
    return s;
}

double storeOpen(const QString &path)
{
    const auto t0 = Clock::now();
    const Opened opened(path);
    return msSince(t0);
}

// The program's start up to its single-instance check: the name of its folder is held here.
double execToCheck(const QString &program, const QString &folder)
{
    tk::SingleInstance hold(folder);
    if (!hold.isFirst())
        die("the program folder is in use");
    QProcess p;
    const auto t0 = Clock::now();
    p.start(program, {});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        die("the program copy did not end at its check");
    return msSince(t0);
}

// The sqlite3 program printing every row of the table.
double cliPrint(const QString &path)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    const auto t0 = Clock::now();
    p.start(QStringLiteral("sqlite3"),
            {QStringLiteral("-readonly"), path, QStringLiteral("SELECT * FROM TBL_PERSON")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        die("sqlite3 did not print the table");
    return msSince(t0);
}

// The bytes of text in the table.
double textMb(const QString &path)
{
    DbPtr db = openFile(path, SQLITE_OPEN_READONLY);
    StmtPtr st = prepare(db.get(), "SELECT sum(coalesce(length(CAST(TXT0 AS BLOB)), 0) + "
                                   "coalesce(length(CAST(TXT1 AS BLOB)), 0) + "
                                   "coalesce(length(CAST(TXT2 AS BLOB)), 0) + "
                                   "coalesce(length(CAST(TXT3 AS BLOB)), 0) + "
                                   "coalesce(length(CAST(TXT4 AS BLOB)), 0)) FROM TBL_PERSON");
    if (sqlite3_step(st.get()) != SQLITE_ROW)
        die("cannot count the text");
    return double(sqlite3_column_int64(st.get(), 0)) / 1e6;
}

// Limits this process (and what it starts from now on) to the first `count` processors it
// may use; 0 gives back all of them.
int useProcessors(const cpu_set_t &all, int count)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int used = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all) && (count == 0 || used < count)) {
            CPU_SET(cpu, &set);
            ++used;
        }
    if (::sched_setaffinity(0, sizeof set, &set) != 0)
        die("cannot set the processors");
    return used;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && std::strcmp(argv[1], "--first-frame") == 0) {
        frm1::setDatabasePathForTesting(QString::fromLocal8Bit(argv[2]));
        qAddPreRoutine(watchFirstFrame);
        int one = 1;
        return modMain::Main(one, argv);
    }
    QApplication app(argc, argv);

    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/zorvek-phonebook");
    QTemporaryDir dir;
    if (!dir.isValid())
        die("no temporary folder");
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("program"));
    QDir().mkpath(folder);
    const QString copy = folder + QStringLiteral("/zorvek-phonebook");
    const bool haveProgram = QFile::copy(program, copy);
    cpu_set_t all;
    if (::sched_getaffinity(0, sizeof all, &all) != 0)
        die("cannot read the processors");
    constexpr int Runs = 7;

    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
    if (haveProgram) {
        std::vector<double> exec;
        for (int i = 0; i < Runs; ++i)
            exec.push_back(execToCheck(copy, QFileInfo(folder).canonicalFilePath()));
        std::printf("a second copy of the program ends at its check: %.1f ms   <= 2000 ms%s\n",
                    median(exec), mark(median(exec) <= 2000));
    } else {
        std::printf("the program is not built: its second copy is not measured%s\n", mark(false));
    }

    // The window on an empty phone book, for the memory beside the full one.
    const QString empty = QDir(dir.path()).filePath(QStringLiteral("empty.mdb"));
    makeFile(empty, 0);
    Started onEmpty = startToFirstFrame(empty);

    std::printf("%9s %5s %9s %8s %10s %10s %8s %13s %8s\n", "records", "cpus", "start ms",
                "open ms", "sqlite3 ms", "start-open", "target", "start/sqlite3", "target");
    for (std::uint64_t n : {100000ull, 1000000ull}) {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("p%1.mdb").arg(n));
        makeFile(path, n);
        storeOpen(path); // the file into the OS cache
        Started memory;
        for (const int cpus : {1, 2, 0}) {
            const int used = useProcessors(all, cpus);
            std::vector<double> start, open, cli;
            for (int i = 0; i < Runs; ++i) {
                cli.push_back(cliPrint(path));
                open.push_back(storeOpen(path));
                const Started s = startToFirstFrame(path);
                start.push_back(s.ms);
                if (cpus == 0)
                    memory = s;
            }
            const double st = median(start), o = median(open), c = median(cli);
            const bool ratioTarget = !(n == 100000 && used == 1);
            std::printf("%9llu %5d %9.1f %8.1f %10.1f %10.1f %8s%-8s %8.2f %8s%s\n",
                        static_cast<unsigned long long>(n), used, st, o, c, st - o, "<= 300",
                        mark(st - o <= 300), st / c, ratioTarget ? "<= 1.00" : "(none)",
                        ratioTarget ? mark(st / c <= 1.0) : "");
        }
        useProcessors(all, 0);
        if (n == 1000000) {
            // Started on empty first, the window's memory beyond it.
            const Started emptyAgain = startToFirstFrame(empty);
            if (emptyAgain.residentKb < onEmpty.residentKb)
                onEmpty = emptyAgain;
            const double text = textMb(path);
            const double resident = double(memory.residentKb - onEmpty.residentKb) / 1e3;
            const double anon = double(memory.anonKb - onEmpty.anonKb) / 1e3;
            std::printf("the window at %llu persons, beyond the window on an empty phone book: "
                        "%.1f MB resident (%.1f MB its own), text %.1f MB: %.2f   <= 1.20%s\n",
                        static_cast<unsigned long long>(n), resident, anon, text, resident / text,
                        mark(resident / text <= 1.2));
        }
        QFile::remove(path);
    }
    std::printf("\n");
    return bench::targets.finish();
}
