#include "app/startup.h"

#include "app/modMain.h"
#include "app/options.h"
#include "app/toolkit/program.h"
#include "common/version.h"
#include "ui/main/frm1.h"

#include <QApplication>
#include <QPointer>
#include <QStyleFactory>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *ProgramName = programoptions::Name;

bool isOption(const char *arg, const programoptions::Option &option)
{
    return (option.shortName && std::strcmp(arg, option.shortName) == 0) ||
           std::strcmp(arg, option.longName) == 0;
}

// `text` broken into lines of at most `width` characters after `indent` spaces.
std::string wrapped(const char *text, std::size_t indent, std::size_t width)
{
    std::string out;
    std::string line;
    const std::string pad(indent, ' ');
    for (const char *p = text; *p;) {
        while (*p == ' ')
            ++p;
        const char *end = p;
        while (*end && *end != ' ')
            ++end;
        const std::string word(p, end);
        p = end;
        if (word.empty())
            break;
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += pad + line + '\n';
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty())
        out += pad + line + '\n';
    return out;
}

std::string helpText()
{
    using namespace programoptions;
    std::string text = std::string("Usage: ") + Synopsis + "\n\n";
    text +=
        wrapped((std::string("Zorvek Phone Book, ") + Summary + ". " + Description).c_str(), 0, 79);
    text += "\nOptions:\n";
    std::size_t column = 0;
    std::vector<std::string> names;
    for (const Option &o : Options) {
        std::string n = o.shortName ? std::string(o.shortName) + ", " + o.longName : o.longName;
        column = std::max(column, n.size());
        names.push_back(std::move(n));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string first = "  " + names[i] + std::string(column - names[i].size() + 2, ' ');
        std::string rest = wrapped(Options[i].text, first.size(), 79);
        text += first + rest.substr(first.size());
    }
    text += "\nExit status:\n";
    for (const ExitStatus &e : ExitStatuses) {
        const std::string first = "  " + std::to_string(e.status) + "  ";
        const std::string rest = wrapped(e.meaning, first.size(), 79);
        text += first + rest.substr(first.size());
    }
    return text;
}

// --help and --version: printed before anything else is done (no window, no file, no check
// for another copy). Returns the exit status, or -1 when neither was asked for.
int printInformation(int argc, char **argv)
{
    std::string text;
    for (int i = 1; i < argc && text.empty(); ++i) {
        if (isOption(argv[i], programoptions::Help))
            text = helpText();
    }
    for (int i = 1; i < argc && text.empty(); ++i) {
        if (isOption(argv[i], programoptions::Version))
            text = std::string(ProgramName) + ' ' + common::Version + '\n';
    }
    if (text.empty())
        return -1;
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "%s: could not write to the standard output\n", ProgramName);
        return 1;
    }
    return 0;
}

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
    if (const int status = printInformation(argc, argv); status >= 0)
        return status;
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
    // The phone book is read on other cores while the window is made.
    frm1::StartOpeningStore();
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
        return 1; // Load reported a failure (CloseAndExit ends the process before this)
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
