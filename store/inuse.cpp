/*
 * Detects a lock holder by trying for an exclusive flock without waiting: EWOULDBLOCK means
 * another descriptor has the file locked, and a file that cannot be opened counts as not in use.
 */
#include "store/inuse.h"

#include "store/handles.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace store {

bool isOpenByPhoneBook(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const FileDescriptor fd(
        ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK;
    ::flock(fd.get(), LOCK_UN);
    return false;
}

} // namespace store
