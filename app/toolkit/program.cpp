#include "app/toolkit/program.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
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

SingleInstance::SingleInstance(const QString &folder) : m_server(std::make_unique<QLocalServer>())
{
    m_server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    // Binding fails while another process holds the name.
    m_first = m_server->listen(nameFor(folder));
}

SingleInstance::~SingleInstance() = default;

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
    const QPixmap pixmap(resource);
    if (pixmap.isNull())
        return QCursor(fallback);
    return QCursor(pixmap, hotX, hotY);
}

} // namespace tk
