#include "tools/sync/password.h"

#include "tools/database/files.h"

#include <cerrno>
#include <cstdlib>
#include <iterator>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace tool::sync {
namespace {

// While the password is asked for: the terminal and its settings from before the echo was
// turned off, put back by a signal that ends the tool meanwhile.
constexpr int PromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile sig_atomic_t g_promptFd = -1;
termios g_promptSettings{};
struct sigaction g_promptPrevious[std::size(PromptSignals)];

extern "C" void restoreTerminalAndRaise(int signal)
{
    if (g_promptFd >= 0) {
        ::tcsetattr(g_promptFd, TCSANOW, &g_promptSettings);
        [[maybe_unused]] auto w = ::write(g_promptFd, "\n", 1);
    }
    // The signal again, as it was handled before the prompt (by default: the end).
    for (std::size_t i = 0; i < std::size(PromptSignals); ++i)
        if (PromptSignals[i] == signal)
            ::sigaction(signal, &g_promptPrevious[i], nullptr);
    ::raise(signal);
}

// Ctrl-Z at the prompt: the terminal as it was while the tool is stopped (for the shell), and
// the echo off again once it goes on, before anything more is typed.
extern "C" void suspendAtPrompt(int signal)
{
    const int saved = errno;
    if (g_promptFd >= 0)
        ::tcsetattr(g_promptFd, TCSANOW, &g_promptSettings);
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction mine {};
    ::sigaction(signal, &stop, &mine);
    ::raise(signal); // pending until unblocked here: the tool stops until SIGCONT
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::sigaction(signal, &mine, nullptr);
    if (g_promptFd >= 0) {
        termios quiet = g_promptSettings;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(g_promptFd, TCSAFLUSH, &quiet);
    }
    errno = saved;
}

// The echo off on the terminal `fd` for its lifetime: the settings it found are put back when
// it ends, and when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the tool before, or Ctrl-Z stops
// it (the echo is turned off again when it goes on). A signal that was ignored stays ignored.
class EchoOff {
public:
    explicit EchoOff(int fd)
    {
        if (::tcgetattr(fd, &g_promptSettings) != 0)
            return;
        struct sigaction handler {};
        handler.sa_handler = restoreTerminalAndRaise;
        sigemptyset(&handler.sa_mask);
        for (const int s : PromptSignals)
            sigaddset(&handler.sa_mask, s);
        for (std::size_t i = 0; i < std::size(PromptSignals); ++i) {
            ::sigaction(PromptSignals[i], nullptr, &g_promptPrevious[i]);
            m_caught[i] = g_promptPrevious[i].sa_handler != SIG_IGN;
            if (m_caught[i])
                ::sigaction(PromptSignals[i], &handler, nullptr);
        }
        struct sigaction suspend {};
        suspend.sa_handler = suspendAtPrompt;
        sigemptyset(&suspend.sa_mask);
        ::sigaction(SIGTSTP, nullptr, &m_previousStop);
        if (m_previousStop.sa_handler != SIG_IGN)
            ::sigaction(SIGTSTP, &suspend, nullptr);
        m_fd = fd;
        g_promptFd = fd;
        termios quiet = g_promptSettings;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    ~EchoOff()
    {
        if (m_fd < 0)
            return;
        ::tcsetattr(m_fd, TCSAFLUSH, &g_promptSettings);
        g_promptFd = -1;
        for (std::size_t i = 0; i < std::size(PromptSignals); ++i)
            if (m_caught[i])
                ::sigaction(PromptSignals[i], &g_promptPrevious[i], nullptr);
        ::sigaction(SIGTSTP, &m_previousStop, nullptr);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    int m_fd = -1;
    bool m_caught[std::size(PromptSignals)] = {};
    struct sigaction m_previousStop {};
};

} // namespace

std::string readPassword(const std::optional<std::string> &file, const std::string &user,
                         const std::string &host, bool &have)
{
    have = true;
    if (file) {
        std::string p = readFile(*file);
        if (const auto nl = p.find_first_of("\r\n"); nl != std::string::npos)
            p.resize(nl);
        return p;
    }
    if (const char *env = std::getenv("ZORVEK_CARDDAV_PASSWORD"))
        return env;
    if (!user.empty() && ::isatty(STDIN_FILENO)) {
        const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            std::string p;
            {
                // The echo is off before the prompt shows: what is typed once it shows is
                // never echoed nor dropped by the change of settings.
                const EchoOff quiet(fd);
                const std::string prompt = "Password for " + user + " at " + host + ": ";
                [[maybe_unused]] auto w = ::write(fd, prompt.data(), prompt.size());
                for (char c;;) {
                    const ssize_t n = ::read(fd, &c, 1);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n != 1 || c == '\n')
                        break;
                    p += c;
                }
            }
            [[maybe_unused]] auto w = ::write(fd, "\n", 1);
            ::close(fd);
            return p;
        }
    }
    have = false;
    return {};
}

} // namespace tool::sync
