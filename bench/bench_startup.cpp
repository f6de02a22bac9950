// Start-up of the program on files of 100,000 and 1,000,000 sample persons, beside the
// store's own open (connection and record set) on the same file:
//   exec   the program's process start up to its single-instance check (a copy of the program
//          that finds the name taken ends right there);
//   app    the application object;
//   window the main window made, loaded (store open included), shown and painted;
// start = exec + app + window; targets: start <= open + 0.3 s, and start within 1.0x the time
// the sqlite3 program takes to print the whole table (to /dev/null, its own start included).
// Each is measured on 2 processors and on all that this process may use (the affinity that
// taskset sets, inherited by the programs started). Medians of 3 runs.
// Runs on the platform in QT_QPA_PLATFORM (offscreen by default; xcb with DISPLAY set).

#include "bench_sample.h"

#include "app/modMain.h"
#include "app/toolkit/msgbox.h"
#include "app/toolkit/program.h"
#include "ui/main/frm1.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdio>
#include <sched.h>
#include <vector>

namespace {

using namespace bench;

double storeOpen(const QString &path)
{
    const auto t0 = Clock::now();
    const Opened opened(path);
    return msSince(t0);
}

double windowShown(const QString &path)
{
    frm1::setDatabasePathForTesting(path);
    const auto t0 = Clock::now();
    QPointer<frm1> f = new frm1;
    f->Load();
    if (tk::programEnded())
        die("Load failed");
    f->show();
    while (!f->windowHandle() || !f->windowHandle()->isExposed()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (msSince(t0) > 10000)
            die("the window was not shown");
    }
    QApplication::processEvents(); // the first paint
    const double ms = msSince(t0);
    delete f.data();
    return ms;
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
    const auto tApp = Clock::now();
    QApplication app(argc, argv);
    const double appMs = msSince(tApp);
    modMain::SetApplicationInfo();
    tk::setMsgBoxHook([](const tk::MsgBoxRequest &r) {
        std::fprintf(stderr, "bench_startup: box: %s\n", qPrintable(r.text));
        return tk::Answer::OK;
    });
    tk::setEndProgramHook([](int) {});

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
    const auto execMs = [&] {
        std::vector<double> exec;
        for (int i = 0; haveProgram && i < 3; ++i)
            exec.push_back(execToCheck(copy, QFileInfo(folder).canonicalFilePath()));
        return exec.empty() ? 0 : median(exec);
    };

    std::printf("platform %s; application object %.1f ms%s\n",
                qPrintable(QGuiApplication::platformName()), appMs,
                haveProgram ? "" : "; program not built: its exec counted as 0");
    std::printf("%9s %5s %8s %8s %9s %9s %9s %10s %8s %12s %8s\n", "records", "cpus", "exec ms",
                "open ms", "window ms", "start ms", "sqlite3 ms", "start-open", "target",
                "start/sqlite3", "target");
    for (std::uint64_t n : {100000ull, 1000000ull}) {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("p%1.mdb").arg(n));
        makeFile(path, n);
        storeOpen(path); // the file into the OS cache
        for (const int cpus : {2, 0}) {
            const int used = useProcessors(all, cpus);
            const double exec = execMs();
            std::vector<double> open, window, cli;
            for (int i = 0; i < 3; ++i) {
                cli.push_back(cliPrint(path));
                open.push_back(storeOpen(path));
                window.push_back(windowShown(path));
            }
            const double o = median(open);
            const double start = exec + appMs + median(window);
            std::printf("%9llu %5d %8.1f %8.1f %9.1f %9.1f %9.1f %10.1f %8s %12.2f %8s\n",
                        static_cast<unsigned long long>(n), used, exec, o, median(window), start,
                        median(cli), start - o, "<= 300", start / median(cli), "<= 1.00");
        }
        useProcessors(all, 0);
        QFile::remove(path);
    }
    return 0;
}
