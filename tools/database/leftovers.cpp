/*
 * Keeps the temporary file of the running command locked and clears away those that earlier
 * commands left behind. The lock is the sign of life: hold() keeps it through one open descriptor,
 * and removeStale() deletes only files whose lock it can get. The kernel drops the lock when a
 * process dies, so a crash needs no cleanup of its own.
 */
#include "tools/database/leftovers.h"

#include "store/inspect.h"
#include "tools/database/files.h"

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool::leftovers {
namespace {

// Closing this descriptor gives up the lock.
store::FileDescriptor g_held;

// ".NAME.tmp-" followed by the six characters mkstemp chose.
bool temporaryName(const std::string &name, const std::string &base)
{
    const std::string prefix = "." + base + ".tmp-";
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

} // namespace

void hold(store::FileDescriptor fd)
{
    release();
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
    g_held = std::move(fd);
}

void release()
{
    g_held.reset();
}

// O_NOFOLLOW below refuses symlinks, and O_NONBLOCK keeps the open from hanging on a FIFO of that
// name.
void removeStale(const std::string &path)
{
    const std::string dir = directoryOf(path);
    const std::string base = baseNameOf(path);
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (const dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (!temporaryName(name, base))
            continue;
        const std::string full = dir + "/" + name;
        const store::FileDescriptor fd(
            ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (fd.get() < 0)
            continue;
        struct stat st {};
        // A database in the making starts with SQLite's header, or with nothing yet where a
        // crash came before the first page reached the disk.
        char head[sizeof store::SQLiteHeader] = {};
        static const char zero[sizeof head] = {};
        // For an empty file pread returns 0 and `head` stays all zero, which the last comparison
        // accepts.
        const bool ours = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
                          st.st_uid == ::geteuid() &&
                          ::pread(fd.get(), head, sizeof head, 0) >= 0 &&
                          (std::memcmp(head, store::SQLiteHeader, sizeof head) == 0 ||
                           std::memcmp(head, zero, sizeof head) == 0);
        // A command still writing it holds the lock.
        if (ours && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            // Between the open and the lock, the writer may have finished and moved its file. Only
            // if the name still leads to the same inode is it deleted.
            struct stat now {};
            if (::lstat(full.c_str(), &now) == 0 && now.st_ino == st.st_ino &&
                now.st_dev == st.st_dev) {
                ::unlink(full.c_str());
                ::unlink((full + "-journal").c_str());
            }
        }
    }
    ::closedir(d);
}

} // namespace tool::leftovers
