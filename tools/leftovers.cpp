/*
 * Deletes temporary databases that a crashed command left beside a file and spares those still
 * being written. The two sides meet in an flock: hold keeps one locked descriptor open, and
 * removeStale deletes a candidate only after getting the same lock itself. The kernel drops a lock
 * once its descriptors are closed, also when a process dies, so a crash frees its file for the
 * next removeStale.
 */
#include "tools/leftovers.h"

#include "tools/files.h"

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool::leftovers {
namespace {

int g_held = -1;

// ".NAME.tmp-" followed by the six characters mkstemp chose.
bool temporaryName(const std::string &name, const std::string &base)
{
    // For base "a.mdb" the prefix has 11 characters, so a name must have exactly 17; a "-journal"
    // companion is too long to match.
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

void hold(int fd)
{
    release();
    ::flock(fd, LOCK_EX | LOCK_NB);
    g_held = fd;
}

void release()
{
    if (g_held >= 0)
        ::close(g_held);
    g_held = -1;
}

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
        // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO of that name from
        // stalling the open.
        const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st {};
        // A database in the making starts with SQLite's header, or with nothing yet where a
        // crash came before the first page reached the disk.
        char head[16] = {};
        static const char zero[16] = {};
        // The 16 bytes compared include the literal's closing NUL. An empty file leaves head all
        // zero and so passes too.
        const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                          st.st_uid == ::geteuid() && ::pread(fd, head, sizeof head, 0) >= 0 &&
                          (std::memcmp(head, "SQLite format 3", sizeof head) == 0 ||
                           std::memcmp(head, zero, sizeof head) == 0);
        // A command still writing it holds the lock.
        if (ours && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The name may have been renamed or reused between open and lock; only the same inode
            // on the same device is deleted.
            struct stat now {};
            if (::lstat(full.c_str(), &now) == 0 && now.st_ino == st.st_ino &&
                now.st_dev == st.st_dev) {
                ::unlink(full.c_str());
                ::unlink((full + "-journal").c_str());
            }
        }
        ::close(fd);
    }
    ::closedir(d);
}

} // namespace tool::leftovers
