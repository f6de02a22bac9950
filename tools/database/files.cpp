/*
 * Provides path helpers, whole-file reads and the creation of a file that appears under its final
 * name only when complete. A NewFile makes a locked temporary in the target folder, the caller
 * fills it through tempPath(), and commit() syncs it and moves it into place; without a commit the
 * destructor deletes it. The temporary's path and its lock are held in process-wide variables, for
 * the signal handler and for other commands, so only one NewFile should exist at a time.
 */
#include "tools/database/files.h"

#include "store/handles.h"
#include "tools/database/leftovers.h"
#include "tools/report/failure.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {

bool pathExists(const std::string &path)
{
    // lstat looks at the link itself, so a symlink whose target is gone still counts as a taken
    // name.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string directoryOf(const std::string &path)
{
    // "book" gives ".", "/book" gives "/" and "/data/book" gives "/data".
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string errnoText(int error)
{
    return std::strerror(error);
}

std::string readFile(const std::string &path)
{
    store::FileDescriptor f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.get() < 0)
        throw Failure(path + ": cannot open: " + errnoText(errno));
    // The check is made on the open descriptor, so it concerns the very file that is read below.
    struct stat st;
    if (fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Failure(path + ": not a regular file");
    std::string data;
    // The size only saves reallocations; the loop reads to the end of the file even if it has
    // grown since.
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(f.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data came; it is simply repeated.
            if (errno == EINTR)
                continue;
            throw Failure(path + ": cannot read: " + errnoText(errno));
        }
        if (n == 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

// --- New files ------------------------------------------------------------------------------

namespace {

// The temporary file of the command now running, removed when the tool is interrupted.
char g_tempPath[4096];

// A plain array holds the path because a signal handler may not safely work with a std::string; an
// empty one means there is nothing to remove. Restoring the default action and raising the signal
// again ends the process by that signal, as its parent expects to see.
extern "C" void removeTempAndExit(int signal)
{
    if (g_tempPath[0] != '\0')
        ::unlink(g_tempPath);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Makes the new directory entry last through a power cut. Errors are not reported, as the file is
// already in place by then.
void syncDirectory(const std::string &dir)
{
    store::FileDescriptor d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() >= 0)
        ::fsync(d.get());
}

} // namespace

NewFile::NewFile(std::string finalPath, bool replacing)
    : m_final(std::move(finalPath)), m_replacing(replacing)
{
    leftovers::removeStale(m_final);
    if (!replacing && pathExists(m_final))
        throw Failure(m_final + ": the file exists already; it is not overwritten");
    const std::string dir = directoryOf(m_final);
    // The temporary lies in the same folder as the final file because rename and link do not work
    // across file systems. The pattern must match the one leftovers::removeStale() looks for.
    std::string templ = dir + "/." + baseNameOf(m_final) + ".tmp-XXXXXX";
    // The path and its closing NUL must fit into g_tempPath.
    if (templ.size() >= sizeof g_tempPath)
        throw Failure(m_final + ": the path is too long");
    store::FileDescriptor fd(::mkstemp(templ.data()));
    if (fd.get() < 0)
        throw Failure(m_final + ": cannot create a file in " + dir + ": " + errnoText(errno));
    // A phone book is personal data: a new one is for its owner only (as mkstemp made it); a
    // file that replaces another keeps that one's mode.
    struct stat old {};
    if (replacing && ::stat(m_final.c_str(), &old) == 0)
        ::fchmod(fd.get(), old.st_mode & 07777);
    // The lock tells other commands that this temporary is in use, so it is taken before the
    // caller starts to write.
    leftovers::hold(std::move(fd));
    m_temp = templ;
    std::memcpy(g_tempPath, m_temp.c_str(), m_temp.size() + 1);
    std::signal(SIGINT, removeTempAndExit);
    std::signal(SIGTERM, removeTempAndExit);
    std::signal(SIGHUP, removeTempAndExit);
}

NewFile::~NewFile()
{
    if (!m_done) {
        ::unlink(m_temp.c_str());
        ::unlink((m_temp + "-journal").c_str());
    }
    leftovers::release();
    g_tempPath[0] = '\0';
}

void NewFile::commit(const std::string &keepOldAs)
{
    {
        // fsync acts on the file, not on one descriptor, so what was written through other
        // descriptors reaches the disk too. It must come before the rename, or a crash could leave
        // the final name with incomplete content.
        store::FileDescriptor f(::open(m_temp.c_str(), O_RDWR | O_CLOEXEC));
        if (f.get() < 0 || ::fsync(f.get()) != 0)
            throw Failure(m_temp + ": cannot write the new file to disk: " + errnoText(errno));
    }
    if (!keepOldAs.empty()) {
        // The old file keeps its content under the new name; then the new file replaces it in
        // one step, so the final name is never missing.
        if (::link(m_final.c_str(), keepOldAs.c_str()) != 0) {
            if (errno == EEXIST)
                throw Failure(keepOldAs + ": the file exists already; it is not overwritten");
            throw Failure(keepOldAs +
                          ": cannot keep the old file under this name: " + errnoText(errno));
        }
        if (::rename(m_temp.c_str(), m_final.c_str()) != 0) {
            // The unlink that takes back the second name may change errno, so the cause is saved
            // first.
            const int e = errno;
            ::unlink(keepOldAs.c_str());
            throw Failure(m_final + ": cannot put the new file in place: " + errnoText(e));
        }
    } else if (m_replacing) {
        if (::rename(m_temp.c_str(), m_final.c_str()) != 0)
            throw Failure(m_final + ": cannot put the new file in place: " + errnoText(errno));
    } else if (::renameat2(AT_FDCWD, m_temp.c_str(), AT_FDCWD, m_final.c_str(), RENAME_NOREPLACE) !=
               0) {
        // RENAME_NOREPLACE closes the gap since the constructor's check: a file created in between
        // makes the rename fail instead of being replaced.
        if (errno == EEXIST)
            throw Failure(m_final + ": the file was created meanwhile; it is not overwritten");
        if (errno != EINVAL && errno != ENOSYS)
            throw Failure(m_final + ": cannot put the new file in place: " + errnoText(errno));
        // A file system without RENAME_NOREPLACE: a hard link refuses an existing name too.
        if (::link(m_temp.c_str(), m_final.c_str()) != 0)
            throw Failure(m_final + ": cannot put the new file in place: " + errnoText(errno));
        ::unlink(m_temp.c_str());
    }
    // Set only after the move has succeeded; a throw further up leaves it false, and the
    // destructor then deletes the temporary.
    m_done = true;
    leftovers::release();
    g_tempPath[0] = '\0';
    syncDirectory(directoryOf(m_final));
}

} // namespace tool
