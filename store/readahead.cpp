#include "store/readahead.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include <sys/mman.h>

namespace store::detail {

namespace {

constexpr int FirstChunk = 32 * 1024;
constexpr int LastChunk = 64 * 1024;

std::atomic<long long> g_fileReads{0};
std::atomic<long long> g_served{0};
std::atomic<long long> g_bytes{0};

sqlite3_vfs g_vfs;

sqlite3_vfs *parent()
{
    return static_cast<sqlite3_vfs *>(g_vfs.pAppData);
}

// What one stream of reads holds: the last chunk it read, and how large the next one is.
// A read a little way after the chunk continues the stream forwards, one a little way
// before it backwards (a b-tree's pages visited from the last to the first, each leaf's
// chain of long texts after it): the next chunk then starts where this one ends, or ends
// where it starts. Any other read starts a stream of its own with only the bytes it asked
// for.
struct Stream {
    unsigned char *bytes; // LastChunk bytes of the file's buffer
    sqlite3_int64 at;     // the chunk's offset in the file
    sqlite3_int64 size;   // bytes in it, 0 when nothing is held
    int window;           // bytes the stream's next chunk takes, and how far it looks
    unsigned used;        // when it was last used, for taking the oldest
};

// Streams of one file: a scan of a table's pages and the chains of pages that hold its long
// texts, or the check's walks, each keep their own.
constexpr int Streams = 4;
constexpr std::size_t BufferSize = std::size_t(Streams) * LastChunk;

// One open file: SQLite's own object first, the default VFS's after it in the same block
// (OwnSize bytes in, aligned for any of its members).
struct File {
    sqlite3_file base;
    sqlite3_file *real;
    bool ahead;             // a main database file: read ahead
    unsigned char *buffer;  // the streams' bytes, mapped on first need, or null
    sqlite3_int64 fileSize; // in this read transaction, -1 when not yet asked
    unsigned clock;
    Stream streams[Streams];
};

constexpr int OwnSize = int((sizeof(File) + 15) / 16 * 16);

File *of(sqlite3_file *f)
{
    return reinterpret_cast<File *>(f);
}

sqlite3_file *real(sqlite3_file *f)
{
    return of(f)->real;
}

// The lock changes at each transaction's start and end: what was read belongs to the old
// one.
void forget(File *f)
{
    for (Stream &s : f->streams) {
        s.size = 0;
        s.window = FirstChunk;
    }
    f->fileSize = -1;
}

int xClose(sqlite3_file *pf)
{
    File *f = of(pf);
    const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    if (f->buffer)
        ::munmap(f->buffer, BufferSize);
    f->buffer = nullptr;
    return rc;
}

// Reads [at, at + size) of the file into the stream; false when it could not be read whole
// (the stream then holds nothing).
bool fill(File *f, Stream &s, sqlite3_int64 at, sqlite3_int64 size)
{
    s.size = 0;
    if (!f->buffer) {
        // A mapping of its own, not the heap: its pages go back to the system as soon as
        // the connection closes, whichever thread read through it.
        void *p =
            ::mmap(nullptr, BufferSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return false;
        f->buffer = static_cast<unsigned char *>(p);
        for (int i = 0; i < Streams; ++i)
            f->streams[i].bytes = f->buffer + std::size_t(i) * LastChunk;
    }
    g_fileReads.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(size, std::memory_order_relaxed);
    if (f->real->pMethods->xRead(f->real, s.bytes, int(size), at) != SQLITE_OK)
        return false;
    s.at = at;
    s.size = size;
    return true;
}

int xRead(sqlite3_file *pf, void *out, int amount, sqlite3_int64 offset)
{
    File *f = of(pf);
    const sqlite3_int64 end = offset + amount;
    if (!f->ahead || amount > LastChunk) {
        g_fileReads.fetch_add(1, std::memory_order_relaxed);
        g_bytes.fetch_add(amount, std::memory_order_relaxed);
        return f->real->pMethods->xRead(f->real, out, amount, offset);
    }
    Stream *oldest = &f->streams[0];
    Stream *stream = nullptr;
    bool forward = false;
    for (Stream &s : f->streams) {
        if (s.size > 0 && offset >= s.at && end <= s.at + s.size) {
            std::memcpy(out, s.bytes + (offset - s.at), std::size_t(amount));
            s.used = ++f->clock;
            g_served.fetch_add(1, std::memory_order_relaxed);
            return SQLITE_OK;
        }
        const sqlite3_int64 after = s.at + s.size;
        if (s.size > 0 && !stream && offset >= after && offset < after + s.window) {
            stream = &s;
            forward = true;
        } else if (s.size > 0 && !stream && end <= s.at && end > s.at - s.window) {
            stream = &s;
        }
        if (s.used < oldest->used)
            oldest = &s;
    }
    if (f->fileSize < 0 && f->real->pMethods->xFileSize(f->real, &f->fileSize) != SQLITE_OK)
        f->fileSize = -1;
    // Only what lies wholly inside the file: a read past its end is answered by the file
    // itself, short and zero-filled.
    if (end <= f->fileSize) {
        sqlite3_int64 at = offset, to = end;
        if (stream) {
            const sqlite3_int64 from = stream->at, until = stream->at + stream->size;
            at = forward ? until : std::max<sqlite3_int64>(0, from - stream->window);
            to = forward ? std::min(f->fileSize, until + stream->window) : from;
            if (offset >= at && end <= to && to - at <= LastChunk) {
                stream->window = std::min(stream->window * 2, LastChunk);
            } else {
                stream = nullptr; // the chunk would not hold the read: a stream of its own
                at = offset;
                to = end;
            }
        }
        if (!stream) {
            stream = oldest;
            stream->window = FirstChunk;
        }
        stream->used = ++f->clock;
        if (fill(f, *stream, at, to - at)) {
            std::memcpy(out, stream->bytes + (offset - at), std::size_t(amount));
            return SQLITE_OK;
        }
        // The plain read below reports what went wrong.
    }
    g_fileReads.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(amount, std::memory_order_relaxed);
    return f->real->pMethods->xRead(f->real, out, amount, offset);
}

int xWrite(sqlite3_file *pf, const void *data, int amount, sqlite3_int64 offset)
{
    forget(of(pf));
    return real(pf)->pMethods->xWrite(real(pf), data, amount, offset);
}

int xTruncate(sqlite3_file *pf, sqlite3_int64 size)
{
    forget(of(pf));
    return real(pf)->pMethods->xTruncate(real(pf), size);
}

int xSync(sqlite3_file *pf, int flags)
{
    return real(pf)->pMethods->xSync(real(pf), flags);
}

int xFileSize(sqlite3_file *pf, sqlite3_int64 *size)
{
    return real(pf)->pMethods->xFileSize(real(pf), size);
}

int xLock(sqlite3_file *pf, int level)
{
    forget(of(pf));
    return real(pf)->pMethods->xLock(real(pf), level);
}

int xUnlock(sqlite3_file *pf, int level)
{
    forget(of(pf));
    return real(pf)->pMethods->xUnlock(real(pf), level);
}

int xCheckReservedLock(sqlite3_file *pf, int *out)
{
    return real(pf)->pMethods->xCheckReservedLock(real(pf), out);
}

int xFileControl(sqlite3_file *pf, int op, void *arg)
{
    return real(pf)->pMethods->xFileControl(real(pf), op, arg);
}

int xSectorSize(sqlite3_file *pf)
{
    return real(pf)->pMethods->xSectorSize(real(pf));
}

int xDeviceCharacteristics(sqlite3_file *pf)
{
    return real(pf)->pMethods->xDeviceCharacteristics(real(pf));
}

int xShmMap(sqlite3_file *pf, int region, int size, int extend, void volatile **out)
{
    return real(pf)->pMethods->xShmMap(real(pf), region, size, extend, out);
}

int xShmLock(sqlite3_file *pf, int offset, int n, int flags)
{
    forget(of(pf));
    return real(pf)->pMethods->xShmLock(real(pf), offset, n, flags);
}

void xShmBarrier(sqlite3_file *pf)
{
    real(pf)->pMethods->xShmBarrier(real(pf));
}

int xShmUnmap(sqlite3_file *pf, int deleteFlag)
{
    return real(pf)->pMethods->xShmUnmap(real(pf), deleteFlag);
}

int xFetch(sqlite3_file *pf, sqlite3_int64 offset, int amount, void **out)
{
    // No memory-mapped pages: every page is read (a file cut short while mapped would end
    // the program).
    (void)pf;
    (void)offset;
    (void)amount;
    *out = nullptr;
    return SQLITE_OK;
}

int xUnfetch(sqlite3_file *pf, sqlite3_int64 offset, void *page)
{
    (void)pf;
    (void)offset;
    (void)page;
    return SQLITE_OK;
}

const sqlite3_io_methods g_methodsV3 = {
    .iVersion = 3,
    .xClose = xClose,
    .xRead = xRead,
    .xWrite = xWrite,
    .xTruncate = xTruncate,
    .xSync = xSync,
    .xFileSize = xFileSize,
    .xLock = xLock,
    .xUnlock = xUnlock,
    .xCheckReservedLock = xCheckReservedLock,
    .xFileControl = xFileControl,
    .xSectorSize = xSectorSize,
    .xDeviceCharacteristics = xDeviceCharacteristics,
    .xShmMap = xShmMap,
    .xShmLock = xShmLock,
    .xShmBarrier = xShmBarrier,
    .xShmUnmap = xShmUnmap,
    .xFetch = xFetch,
    .xUnfetch = xUnfetch,
};

// Version 1's calls only, for files whose own methods offer no more (no shared memory).
const sqlite3_io_methods g_methodsV1 = [] {
    sqlite3_io_methods m = g_methodsV3;
    m.iVersion = 1;
    m.xShmMap = nullptr;
    m.xShmLock = nullptr;
    m.xShmBarrier = nullptr;
    m.xShmUnmap = nullptr;
    m.xFetch = nullptr;
    m.xUnfetch = nullptr;
    return m;
}();

int xOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *pf, int flags, int *outFlags)
{
    File *f = of(pf);
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(f) + OwnSize);
    f->real->pMethods = nullptr;
    f->ahead = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    f->clock = 0;
    f->buffer = nullptr;
    for (Stream &s : f->streams)
        s = Stream{nullptr, 0, 0, FirstChunk, 0};
    forget(f);
    const int rc = parent()->xOpen(parent(), name, f->real, flags, outFlags);
    if (f->real->pMethods) {
        // The default VFS's own methods of version 3 (shared memory for a write-ahead log,
        // fetches) are offered when it has them.
        f->base.pMethods = f->real->pMethods->iVersion >= 3 ? &g_methodsV3 : &g_methodsV1;
    }
    return rc;
}

int xDelete(sqlite3_vfs *, const char *name, int syncDir)
{
    return parent()->xDelete(parent(), name, syncDir);
}

int xAccess(sqlite3_vfs *, const char *name, int flags, int *out)
{
    return parent()->xAccess(parent(), name, flags, out);
}

int xFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    return parent()->xFullPathname(parent(), name, size, out);
}

void *xDlOpen(sqlite3_vfs *, const char *name)
{
    return parent()->xDlOpen(parent(), name);
}

void xDlError(sqlite3_vfs *, int size, char *out)
{
    parent()->xDlError(parent(), size, out);
}

void (*xDlSym(sqlite3_vfs *, void *handle, const char *symbol))(void)
{
    return parent()->xDlSym(parent(), handle, symbol);
}

void xDlClose(sqlite3_vfs *, void *handle)
{
    parent()->xDlClose(parent(), handle);
}

int xRandomness(sqlite3_vfs *, int size, char *out)
{
    return parent()->xRandomness(parent(), size, out);
}

int xSleep(sqlite3_vfs *, int microseconds)
{
    return parent()->xSleep(parent(), microseconds);
}

int xCurrentTime(sqlite3_vfs *, double *out)
{
    return parent()->xCurrentTime(parent(), out);
}

int xGetLastError(sqlite3_vfs *, int size, char *out)
{
    return parent()->xGetLastError ? parent()->xGetLastError(parent(), size, out) : 0;
}

int xCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out)
{
    return parent()->xCurrentTimeInt64(parent(), out);
}

} // namespace

const char *readAheadVfs()
{
    static std::once_flag once;
    static const char *name = nullptr;
    std::call_once(once, [] {
        sqlite3_vfs *base = sqlite3_vfs_find(nullptr);
        if (!base || base->iVersion < 2)
            return;
        g_vfs = sqlite3_vfs{};
        g_vfs.iVersion = 2;
        g_vfs.szOsFile = OwnSize + base->szOsFile;
        g_vfs.mxPathname = base->mxPathname;
        g_vfs.zName = "zorvek-read-ahead";
        g_vfs.pAppData = base;
        g_vfs.xOpen = xOpen;
        g_vfs.xDelete = xDelete;
        g_vfs.xAccess = xAccess;
        g_vfs.xFullPathname = xFullPathname;
        g_vfs.xDlOpen = xDlOpen;
        g_vfs.xDlError = xDlError;
        g_vfs.xDlSym = xDlSym;
        g_vfs.xDlClose = xDlClose;
        g_vfs.xRandomness = xRandomness;
        g_vfs.xSleep = xSleep;
        g_vfs.xCurrentTime = xCurrentTime;
        g_vfs.xGetLastError = xGetLastError;
        g_vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
        if (sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK)
            name = g_vfs.zName;
    });
    return name;
}

ReadAheadCounts readAheadCounts()
{
    return {g_fileReads.load(), g_served.load(), g_bytes.load()};
}

void resetReadAheadCounts()
{
    g_fileReads = 0;
    g_served = 0;
    g_bytes = 0;
}

} // namespace store::detail
