// Loaded with LD_PRELOAD into a program under test: the recording VFS becomes SQLite's default
// (logging to $ZORVEK_CUT_LOG), and the program's own file calls that a power cut could undo
// (new temporary files, syncs, renames, links, removals) go into the same log.

#include "cutvfs.h"

#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// RTLD_NEXT searches the libraries loaded after this one, so each wrapper below reaches the C
// library's function and not itself.
template <class F> F next(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Set last in start(), so calls made before or during the install pass through unlogged.
bool g_on = false;

// The log needs full names, whatever folder the program runs in: "a.tmp" with working directory
// /tmp/x becomes "/tmp/x/a.tmp".
std::string absolute(const char *path)
{
    if (path[0] == '/')
        return path;
    char cwd[4096];
    return std::string(::getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + path;
}

// Runs when the library is loaded, before main(). With the log variable unset or empty, g_on stays
// false and the wrappers only forward.
__attribute__((constructor)) void start()
{
    const char *log = std::getenv("ZORVEK_CUT_LOG");
    if (!log || !*log)
        return;
    const char *drop = std::getenv("ZORVEK_CUT_DROP_SYNCS");
    cutvfs::install(log, true, drop && *drop == '1');
    g_on = true;
}

// While insideVfs() is true, file calls are forwarded without an entry from here.
bool logging()
{
    return g_on && !cutvfs::insideVfs();
}

} // namespace

extern "C" {

int mkstemp(char *templ)
{
    static const auto real = next<int (*)(char *)>("mkstemp");
    const int fd = real(templ);
    // mkstemp writes the chosen name into templ, so the name can be logged only after the real
    // call.
    if (fd >= 0 && logging())
        cutvfs::logName(cutvfs::Op::Create, absolute(templ));
    return fd;
}

// A descriptor carries no name, so the path comes from its /proc/self/fd link. The folder flag
// matters because a folder's sync settles names, while a file's sync settles its writes.
int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    const int rc = real(fd);
    if (rc == 0 && logging()) {
        char path[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        // readlink adds no terminating zero; n is the length used to build the string.
        const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
        struct stat st {};
        if (n > 0 && ::fstat(fd, &st) == 0)
            cutvfs::logSync(std::string(path, std::size_t(n)), S_ISDIR(st.st_mode));
    }
    return rc;
}

int rename(const char *from, const char *to)
{
    static const auto real = next<int (*)(const char *, const char *)>("rename");
    const int rc = real(from, to);
    if (rc == 0 && logging())
        cutvfs::logName(cutvfs::Op::Rename, absolute(from), absolute(to));
    return rc;
}

// Logged only when both folders are AT_FDCWD, since absolute() resolves names against the working
// directory.
int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags)
{
    static const auto real =
        next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    const int rc = real(fromDir, from, toDir, to, flags);
    if (rc == 0 && logging() && fromDir == AT_FDCWD && toDir == AT_FDCWD)
        cutvfs::logName(cutvfs::Op::Rename, absolute(from), absolute(to));
    return rc;
}

int link(const char *from, const char *to)
{
    static const auto real = next<int (*)(const char *, const char *)>("link");
    const int rc = real(from, to);
    if (rc == 0 && logging())
        cutvfs::logName(cutvfs::Op::Link, absolute(from), absolute(to));
    return rc;
}

int unlink(const char *path)
{
    static const auto real = next<int (*)(const char *)>("unlink");
    const int rc = real(path);
    if (rc == 0 && logging())
        cutvfs::logName(cutvfs::Op::Delete, absolute(path));
    return rc;
}
}
