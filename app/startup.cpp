#include "app/startup.h"

#include "app/modMain.h"
#include "app/toolkit/program.h"
#include "ui/main/frm1.h"

#include <QApplication>
#include <QPointer>
#include <QStyleFactory>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

constexpr char ProgramName[] = "zorvek-phonebook";

bool envSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

// The window systems that need a display named in the environment.
bool needsDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    return platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland");
}

// Qt ends the process with abort() and a text about reinstalling when it cannot reach a
// display. While the application object is made, its messages are held back; a fatal one
// becomes one plain line and exit status 1, the others are passed on once it is made.
struct HeldMessage {
    QtMsgType type;
    QString text;
};
std::vector<HeldMessage> g_held;
QtMessageHandler g_previous = nullptr;

void holdMessage(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtFatalMsg) {
        g_held.push_back({type, text});
        return;
    }
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray which =
        display.isEmpty() ? QByteArray("DISPLAY is not set") : "DISPLAY is \"" + display + '"';
    std::fprintf(stderr,
                 "%s: no display could be reached (%s); start the phone book from a desktop "
                 "session.\n",
                 ProgramName, which.constData());
    std::fflush(stderr);
    ::_exit(1);
}

} // namespace

namespace modMain {

int Main(int argc, char **argv)
{
    // Another copy of this program, for this user and this folder, is running: it is asked to
    // come to the front, and this one ends silently, before anything is loaded.
    tk::SingleInstance instance;
    if (!instance.isFirst()) {
        instance.askToFront();
        return 0;
    }
    if (needsDisplay() && !envSet("DISPLAY") && !envSet("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "%s: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                     "start the phone book from a desktop session.\n",
                     ProgramName);
        return 1;
    }
    g_previous = qInstallMessageHandler(holdMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_previous);
    for (const HeldMessage &m : g_held)
        qt_message_output(m.type, QMessageLogContext(), m.text);
    g_held.clear();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    SetApplicationInfo();

    QPointer<frm1> form = new frm1;
    form->Load();
    if (tk::programEnded())
        return 0;
    // Browse mode takes the focus; in the other modes the window only comes up, and a modal
    // window open over it (the About window, a question) with it.
    instance.onFrontRequest([form] {
        if (!form)
            return;
        const bool activate = form->Mode == frm1::ModeBrowse;
        QWidget *modal = QApplication::activeModalWidget();
        tk::bringToFront(form, activate && !modal);
        if (modal)
            tk::bringToFront(modal, activate);
    });
    form->show();
    const int status = QApplication::exec();
    delete form.data();
    return status;
}

} // namespace modMain
