#include "app/toolkit/program.h"

#include "app/toolkit/pictures.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QWidget>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

SingleInstance::SingleInstance(const QString &folder)
{
    // A plain socket, bound before any application object exists: nothing here needs an event
    // loop, so nothing warns about the missing one.
    const QByteArray name = nameFor(folder).toUtf8();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Abstract namespace: a leading zero byte, then the name without a terminating zero.
    if (name.size() + 1 > qsizetype(sizeof address.sun_path)) {
        m_first = true;
        return;
    }
    std::memcpy(address.sun_path + 1, name.constData(), std::size_t(name.size()));
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::size_t(name.size()));

    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        m_first = true; // no way to tell; run rather than refuse to start
        return;
    }
    if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        // Only a name in use means another copy; any other failure lets this one run.
        m_first = errno != EADDRINUSE;
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    // Listening lets a probe connect to see that a copy runs; no connection is ever accepted.
    ::listen(m_fd, 4);
    m_first = true;
}

SingleInstance::~SingleInstance()
{
    if (m_fd >= 0)
        ::close(m_fd);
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
