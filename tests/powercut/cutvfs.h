#pragma once

// A recording VFS: it wraps SQLite's default one, does every operation for real, and appends
// each change a power cut could undo (writes, truncations, syncs, file creations, deletions)
// to a log file. `powercut.h` replays such a log to every cut point.

#include <cstdint>
#include <string>

namespace cutvfs {

// The kinds of entries in the log.
enum class Op : std::uint8_t {
    Create = 1, // a new file under a name (not durable until its folder is synced)
    Write,      // bytes at an offset (not durable until the file is synced)
    Truncate,   // a new size
    Sync,       // the file's contents are durable
    SyncDir,    // the folder's names are durable (the name is a file in that folder)
    Delete,     // a name removed (not durable until its folder is synced)
    Rename,     // a name moved to another name, replacing it
    Link,       // a second name for a file
    Mark,       // a note of the test's own: `offset` holds a number (saves acknowledged)
};

// Registers the VFS "cutvfs" (as the default when `makeDefault`), logging to `logPath`
// (created, or emptied when it exists). With `dropSyncs`, no sync is logged and a deletion
// never syncs its folder: the file system sees what synchronous=OFF would give it.
void install(const std::string &logPath, bool makeDefault, bool dropSyncs = false);
// Makes SQLite's own VFS the default again and closes the log (the VFS stays registered).
void uninstall();

// Appends an entry of the test's own to the log (Mark).
void mark(std::uint64_t number);

// Entries made by the libc wrappers of the preloaded module (the tool's own file calls).
void logName(Op op, const std::string &name, const std::string &other = {});
void logSync(const std::string &name, bool isDir);
// True while SQLite's VFS is at work on this thread: its own system calls are logged by the
// VFS, not again by the libc wrappers.
bool insideVfs();

} // namespace cutvfs
