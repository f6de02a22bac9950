/*
 * Passes SQLite's file operations on to the "unix" VFS and appends a binary record of each
 * successful change to a log. install() fills the method table, opens the log and registers the
 * VFS; SQLite then enters through vOpen, which gives each file a wrapper whose methods take the
 * later calls. The log descriptor and the switch for dropping syncs are shared by all connections,
 * and one mutex keeps records from mixing. A depth count per thread tells other hooks that a
 * system call comes from SQLite.
 */
#include "cutvfs.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace cutvfs {
namespace {

sqlite3_vfs *g_real = nullptr;
sqlite3_vfs g_vfs{};
int g_log = -1;
bool g_dropSyncs = false;
std::mutex g_mutex;
// A count rather than a flag, so a nested call leaves the outer one still marked; per thread, so
// file calls of other threads are not mistaken for SQLite's.
thread_local int t_depth = 0;

struct Depth {
    Depth() { ++t_depth; }
    ~Depth() { --t_depth; }
    Depth(const Depth &) = delete;
    Depth &operator=(const Depth &) = delete;
};

void put(std::string &out, const void *p, std::size_t n)
{
    out.append(static_cast<const char *>(p), n);
}

void append(Op op, const std::string &name, const std::string &other, std::uint64_t offset,
            const void *data, std::uint64_t size)
{
    std::lock_guard lock(g_mutex);
    if (g_log < 0)
        return;
    std::string rec;
    rec.reserve(32 + name.size() + other.size() + size);
    const auto kind = static_cast<std::uint8_t>(op);
    put(rec, &kind, 1);
    const auto nameLen = static_cast<std::uint32_t>(name.size());
    put(rec, &nameLen, 4);
    rec += name;
    const auto otherLen = static_cast<std::uint32_t>(other.size());
    put(rec, &otherLen, 4);
    rec += other;
    put(rec, &offset, 8);
    put(rec, &size, 8);
    if (size > 0)
        put(rec, data, size);
    const char *p = rec.data();
    std::size_t left = rec.size();
    // write() may take only part of the record, so continue from where it stopped.
    while (left > 0) {
        const ssize_t n = ::write(g_log, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// SQLite allocates this as raw memory and runs no constructor, so vOpen sets the fields by hand
// and xClose deletes the path. `base` must stay the first member, because SQLite's pointer to it
// is cast to File.
struct File {
    sqlite3_file base;
    sqlite3_file *real; // right after this struct
    std::string *path;  // null for SQLite's nameless temporary files
    bool syncDir;       // the first sync also syncs the folder (a new journal's, as SQLite does)
};

File *self(sqlite3_file *f)
{
    return reinterpret_cast<File *>(f);
}

std::string folderOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

int xClose(sqlite3_file *f)
{
    Depth d;
    File *p = self(f);
    const int rc = p->real->pMethods ? p->real->pMethods->xClose(p->real) : SQLITE_OK;
    delete p->path;
    p->path = nullptr;
    return rc;
}
int xRead(sqlite3_file *f, void *buf, int n, sqlite3_int64 off)
{
    Depth d;
    return self(f)->real->pMethods->xRead(self(f)->real, buf, n, off);
}
int xWrite(sqlite3_file *f, const void *buf, int n, sqlite3_int64 off)
{
    Depth d;
    File *p = self(f);
    // The real write comes first, so a failed one leaves no entry.
    const int rc = p->real->pMethods->xWrite(p->real, buf, n, off);
    if (rc == SQLITE_OK && p->path)
        append(Op::Write, *p->path, {}, std::uint64_t(off), buf, std::uint64_t(n));
    return rc;
}
int xTruncate(sqlite3_file *f, sqlite3_int64 size)
{
    Depth d;
    File *p = self(f);
    const int rc = p->real->pMethods->xTruncate(p->real, size);
    // The new size travels in the offset field.
    if (rc == SQLITE_OK && p->path)
        append(Op::Truncate, *p->path, {}, std::uint64_t(size), nullptr, 0);
    return rc;
}
int xSync(sqlite3_file *f, int flags)
{
    Depth d;
    File *p = self(f);
    const int rc = p->real->pMethods->xSync(p->real, flags);
    // With g_dropSyncs the real sync still runs but goes unlogged, so a replay treats the data as
    // never synced.
    if (rc == SQLITE_OK && p->path && !g_dropSyncs) {
        append(Op::Sync, *p->path, {}, 0, nullptr, 0);
        if (p->syncDir)
            append(Op::SyncDir, folderOf(*p->path), {}, 0, nullptr, 0);
    }
    p->syncDir = false;
    return rc;
}
int xFileSize(sqlite3_file *f, sqlite3_int64 *size)
{
    Depth d;
    return self(f)->real->pMethods->xFileSize(self(f)->real, size);
}
int xLock(sqlite3_file *f, int level)
{
    Depth d;
    return self(f)->real->pMethods->xLock(self(f)->real, level);
}
int xUnlock(sqlite3_file *f, int level)
{
    Depth d;
    return self(f)->real->pMethods->xUnlock(self(f)->real, level);
}
int xCheckReservedLock(sqlite3_file *f, int *out)
{
    Depth d;
    return self(f)->real->pMethods->xCheckReservedLock(self(f)->real, out);
}
int xFileControl(sqlite3_file *f, int op, void *arg)
{
    Depth d;
    return self(f)->real->pMethods->xFileControl(self(f)->real, op, arg);
}
int xSectorSize(sqlite3_file *f)
{
    Depth d;
    return self(f)->real->pMethods->xSectorSize(self(f)->real);
}
int xDeviceCharacteristics(sqlite3_file *f)
{
    Depth d;
    return self(f)->real->pMethods->xDeviceCharacteristics(self(f)->real);
}
int xShmMap(sqlite3_file *f, int page, int size, int extend, void volatile **out)
{
    Depth d;
    return self(f)->real->pMethods->xShmMap(self(f)->real, page, size, extend, out);
}
int xShmLock(sqlite3_file *f, int offset, int n, int flags)
{
    Depth d;
    return self(f)->real->pMethods->xShmLock(self(f)->real, offset, n, flags);
}
void xShmBarrier(sqlite3_file *f)
{
    Depth d;
    self(f)->real->pMethods->xShmBarrier(self(f)->real);
}
int xShmUnmap(sqlite3_file *f, int deleteFlag)
{
    Depth d;
    return self(f)->real->pMethods->xShmUnmap(self(f)->real, deleteFlag);
}

// Version 2: shared memory for WAL, no memory-mapped reads (every read goes through xRead).
const sqlite3_io_methods g_methods = {
    2,
    xClose,
    xRead,
    xWrite,
    xTruncate,
    xSync,
    xFileSize,
    xLock,
    xUnlock,
    xCheckReservedLock,
    xFileControl,
    xSectorSize,
    xDeviceCharacteristics,
    xShmMap,
    xShmLock,
    xShmBarrier,
    xShmUnmap,
    nullptr,
    nullptr,
};

int vOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *outFlags)
{
    Depth d;
    File *p = self(f);
    p->base.pMethods = nullptr;
    // The real file's memory follows this struct; install() makes room for it by adding the real
    // VFS's szOsFile.
    p->real = reinterpret_cast<sqlite3_file *>(p + 1);
    p->path = nullptr;
    p->syncDir = false;
    // Looked up before the real open, which may create the file; afterwards a new file could not
    // be told from an old one.
    const bool existed = name && ::access(name, F_OK) == 0;
    const int rc = g_real->xOpen(g_real, name, p->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        // base.pMethods is still null here, which tells SQLite not to call xClose on a file that
        // failed to open.
        p->real->pMethods = nullptr;
        return rc;
    }
    if (name) {
        p->path = new std::string(name);
        if (!existed) {
            append(Op::Create, *p->path, {}, 0, nullptr, 0);
            p->syncDir = (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL |
                                   SQLITE_OPEN_WAL)) != 0;
        }
    }
    p->base.pMethods = &g_methods;
    return SQLITE_OK;
}
int vDelete(sqlite3_vfs *, const char *name, int syncDir)
{
    Depth d;
    // Clearing the flag leaves out both the real folder sync and its entry, so a replay can bring
    // the deleted name back.
    if (g_dropSyncs)
        syncDir = 0;
    const int rc = g_real->xDelete(g_real, name, syncDir);
    if (rc == SQLITE_OK) {
        append(Op::Delete, name, {}, 0, nullptr, 0);
        if (syncDir)
            append(Op::SyncDir, folderOf(name), {}, 0, nullptr, 0);
    }
    return rc;
}
int vAccess(sqlite3_vfs *, const char *name, int flags, int *out)
{
    Depth d;
    return g_real->xAccess(g_real, name, flags, out);
}
int vFullPathname(sqlite3_vfs *, const char *name, int n, char *out)
{
    Depth d;
    return g_real->xFullPathname(g_real, name, n, out);
}
// From here to vCurrentTimeInt64 the calls go to the real VFS without a Depth, so insideVfs() does
// not change.
void *vDlOpen(sqlite3_vfs *, const char *name)
{
    return g_real->xDlOpen(g_real, name);
}
void vDlError(sqlite3_vfs *, int n, char *out)
{
    g_real->xDlError(g_real, n, out);
}
void (*vDlSym(sqlite3_vfs *, void *h, const char *sym))(void)
{
    return g_real->xDlSym(g_real, h, sym);
}
void vDlClose(sqlite3_vfs *, void *h)
{
    g_real->xDlClose(g_real, h);
}
int vRandomness(sqlite3_vfs *, int n, char *out)
{
    return g_real->xRandomness(g_real, n, out);
}
int vSleep(sqlite3_vfs *, int us)
{
    return g_real->xSleep(g_real, us);
}
int vCurrentTime(sqlite3_vfs *, double *out)
{
    return g_real->xCurrentTime(g_real, out);
}
int vGetLastError(sqlite3_vfs *, int n, char *out)
{
    return g_real->xGetLastError(g_real, n, out);
}
int vCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out)
{
    return g_real->xCurrentTimeInt64(g_real, out);
}

} // namespace

void install(const std::string &logPath, bool makeDefault, bool dropSyncs)
{
    // Filled once; a later install() only changes the log, the sync switch and the default. The
    // real VFS is looked up by name, so this one never wraps itself even when it is the default.
    if (!g_real) {
        g_real = sqlite3_vfs_find("unix");
        // Version 2 ends at xCurrentTimeInt64, so SQLite does not look for the system-call methods
        // of version 3.
        g_vfs.iVersion = 2;
        g_vfs.szOsFile = int(sizeof(File)) + g_real->szOsFile;
        g_vfs.mxPathname = g_real->mxPathname;
        g_vfs.zName = "cutvfs";
        g_vfs.xOpen = vOpen;
        g_vfs.xDelete = vDelete;
        g_vfs.xAccess = vAccess;
        g_vfs.xFullPathname = vFullPathname;
        g_vfs.xDlOpen = vDlOpen;
        g_vfs.xDlError = vDlError;
        g_vfs.xDlSym = vDlSym;
        g_vfs.xDlClose = vDlClose;
        g_vfs.xRandomness = vRandomness;
        g_vfs.xSleep = vSleep;
        g_vfs.xCurrentTime = vCurrentTime;
        g_vfs.xGetLastError = vGetLastError;
        g_vfs.xCurrentTimeInt64 = vCurrentTimeInt64;
    }
    {
        std::lock_guard lock(g_mutex);
        if (g_log >= 0)
            ::close(g_log);
        g_log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        g_dropSyncs = dropSyncs;
    }
    sqlite3_vfs_register(&g_vfs, makeDefault ? 1 : 0);
}

void uninstall()
{
    if (g_real)
        sqlite3_vfs_register(g_real, 1);
    std::lock_guard lock(g_mutex);
    if (g_log >= 0)
        ::close(g_log);
    // With -1 append() does nothing, so connections still open on this VFS go on working unlogged
    // and cannot write to a descriptor number that has been reused.
    g_log = -1;
}

// The number goes in the offset field; names and data stay empty.
void mark(std::uint64_t number)
{
    append(Op::Mark, {}, {}, number, nullptr, 0);
}

void logName(Op op, const std::string &name, const std::string &other)
{
    append(op, name, other, 0, nullptr, 0);
}

// Follows the same switch as xSync, so that with dropped syncs a replay sees none at all.
void logSync(const std::string &name, bool isDir)
{
    if (g_dropSyncs)
        return;
    append(isDir ? Op::SyncDir : Op::Sync, name, {}, 0, nullptr, 0);
}

bool insideVfs()
{
    return t_depth > 0;
}

} // namespace cutvfs
