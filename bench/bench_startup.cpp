// Start-up of the program on files of 100,000 and 1,000,000 sample persons, beside the
// store's own open (connection and record set) on the same file:
//   exec   the program's process start up to its single-instance check (a copy of the program
//          that finds the name taken ends right there);
//   app    the application object;
//   window the main window made, loaded (store open included), shown and painted;
// start = exec + app + window; target: start <= open + 0.3 s. Medians of 3 runs.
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
    std::vector<double> exec;
    for (int i = 0; haveProgram && i < 3; ++i)
        exec.push_back(execToCheck(copy, QFileInfo(folder).canonicalFilePath()));
    const double execMs = exec.empty() ? 0 : median(exec);

    std::printf("platform %s; exec to check %.1f ms%s; application object %.1f ms\n",
                qPrintable(QGuiApplication::platformName()), execMs,
                haveProgram ? "" : " (program not built: counted as 0)", appMs);
    std::printf("%10s %10s %10s %10s %14s %8s\n", "records", "open ms", "window ms", "start ms",
                "start-open ms", "target");
    for (std::uint64_t n : {100000ull, 1000000ull}) {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("p%1.mdb").arg(n));
        makeFile(path, n);
        std::vector<double> open, window;
        storeOpen(path); // the file into the OS cache
        for (int i = 0; i < 3; ++i) {
            open.push_back(storeOpen(path));
            window.push_back(windowShown(path));
        }
        const double o = median(open);
        const double start = execMs + appMs + median(window);
        std::printf("%10llu %10.1f %10.1f %10.1f %14.1f %8s\n", static_cast<unsigned long long>(n),
                    o, median(window), start, start - o, "<= 300");
        QFile::remove(path);
    }
    return 0;
}
