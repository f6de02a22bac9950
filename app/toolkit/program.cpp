#include "app/toolkit/program.h"

#include "app/toolkit/pictures.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tk {

QString programFolder()
{
    // Before the application object exists (the single-instance check comes first), the
    // running program's own file tells the folder.
    const QString dir = QCoreApplication::instance()
                            ? QCoreApplication::applicationDirPath()
                            : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? dir : canonical);
}

QString SingleInstance::nameFor(const QString &folder)
{
    const QByteArray hash =
        QCryptographicHash::hash(QDir::cleanPath(folder).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(32);
    return QStringLiteral("zorvek-phonebook-%1-%2")
        .arg(QString::number(::getuid()), QString::fromLatin1(hash));
}

namespace {

// How many names a copy tries before it gives up the single-instance check and runs: each
// name passed over is held by another user.
constexpr int NameAttempts = 16;
constexpr char FrontRequest[] = "front\n";

socklen_t abstractAddress(const QByteArray &name, sockaddr_un &address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // Abstract namespace: a leading zero byte, then the name without a terminating zero.
    std::memcpy(address.sun_path + 1, name.constData(), std::size_t(name.size()));
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::size_t(name.size()));
}

// The user id of the process at the other end of a connected socket; -1 when unknown.
long long peerUid(int fd)
{
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return -1;
    return cred.uid;
}

enum class Holder { Ours, Foreign };

// Who holds a name that is in use. A copy of ours between its bind and its listen refuses a
// connection for a moment; a holder that keeps refusing, or that is another user, is foreign.
Holder probe(const sockaddr_un &address, socklen_t length, int &connected)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return Holder::Foreign;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0) {
            if (peerUid(fd) == static_cast<long long>(::getuid())) {
                connected = fd;
                return Holder::Ours;
            }
            ::close(fd);
            return Holder::Foreign;
        }
        const int err = errno;
        ::close(fd);
        if (err != ECONNREFUSED)
            return Holder::Foreign;
        ::usleep(10 * 1000);
    }
    return Holder::Foreign;
}

// Answers the requests of this user's other copies on the first copy's socket.
class FrontListener : public QObject {
public:
    FrontListener(int listenFd, std::function<void()> onFront)
        : m_onFront(std::move(onFront)), m_notifier(listenFd, QSocketNotifier::Read, this)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, &FrontListener::accept);
    }

private:
    void accept()
    {
        const int fd =
            ::accept4(int(m_notifier.socket()), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        if (peerUid(fd) != static_cast<long long>(::getuid())) {
            ::close(fd); // another user: never answered
            return;
        }
        // The request comes right after the connection; a connection that says nothing
        // within a second is dropped.
        auto *reader = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        auto finish = [reader, fd] {
            if (!reader->isEnabled())
                return; // done already
            reader->setEnabled(false);
            ::close(fd);
            reader->deleteLater();
        };
        QTimer::singleShot(1000, reader, finish);
        connect(reader, &QSocketNotifier::activated, this, [this, fd, finish] {
            char buffer[sizeof FrontRequest] = {};
            const ssize_t got = ::recv(fd, buffer, sizeof buffer - 1, 0);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            finish();
            if (got == ssize_t(sizeof FrontRequest - 1) &&
                std::memcmp(buffer, FrontRequest, sizeof FrontRequest - 1) == 0 && m_onFront)
                m_onFront();
        });
    }

    std::function<void()> m_onFront;
    QSocketNotifier m_notifier;
};

} // namespace

SingleInstance::SingleInstance(const QString &folder)
{
    // Plain sockets, bound before any application object exists: nothing here needs an event
    // loop, so nothing warns about the missing one.
    const QString base = nameFor(folder);
    for (int n = 0; n < NameAttempts; ++n) {
        const QByteArray name =
            (n == 0 ? base : base + QStringLiteral("-") + QString::number(n)).toUtf8();
        sockaddr_un address;
        if (name.size() + 1 > qsizetype(sizeof address.sun_path))
            break;
        const socklen_t length = abstractAddress(name, address);

        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break; // no way to tell; run rather than refuse to start
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0) {
            // Listening lets the other copies connect: to ask this one to the front.
            ::listen(fd, 16);
            m_fd = fd;
            m_first = true;
            m_name = QString::fromUtf8(name);
            return;
        }
        const int err = errno;
        ::close(fd);
        // Only a name in use means another copy; any other failure lets this one run.
        if (err != EADDRINUSE)
            break;
        int connected = -1;
        if (probe(address, length, connected) == Holder::Ours) {
            m_fd = connected;
            m_first = false;
            m_name = QString::fromUtf8(name);
            return;
        }
    }
    m_first = true;
}

SingleInstance::~SingleInstance()
{
    delete m_listener.data();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SingleInstance::askToFront()
{
    if (m_first || m_fd < 0)
        return false;
    const auto n = sizeof FrontRequest - 1;
    const bool sent = ::send(m_fd, FrontRequest, n, MSG_NOSIGNAL) == ssize_t(n);
    ::close(m_fd);
    m_fd = -1;
    return sent;
}

void SingleInstance::onFrontRequest(std::function<void()> onFront)
{
    if (!m_first || m_fd < 0 || m_listener)
        return;
    auto *listener = new FrontListener(m_fd, std::move(onFront));
    listener->setParent(QCoreApplication::instance()); // ends with the application at the latest
    m_listener = listener;
}

namespace {
bool g_ended = false;
EndProgramHook &endHook()
{
    static EndProgramHook hook;
    return hook;
}
} // namespace

void EndProgram(int exitCode)
{
    g_ended = true;
    if (endHook()) {
        endHook()(exitCode);
        return;
    }
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // _Exit skips the exit handlers, LeakSanitizer's among them: look for leaks here.
    __lsan_do_leak_check();
#endif
    std::_Exit(exitCode);
}

bool programEnded()
{
    return g_ended;
}

void setEndProgramHook(EndProgramHook hook)
{
    endHook() = std::move(hook);
}

void resetProgramEnded()
{
    g_ended = false;
}

QCursor loadCursor(const QString &resource, int hotX, int hotY, Qt::CursorShape fallback)
{
    return loadPointer(resource, hotX, hotY, fallback);
}

} // namespace tk
