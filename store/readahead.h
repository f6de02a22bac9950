#pragma once

// A SQLite VFS over the default one that reads a main database file ahead while it is read
// in sequence: a read that continues the one before it fetches a growing chunk (32 KiB up to
// 512 KiB) with one system call, and the pages after it are copied from there. Any other
// read goes to the file as it asks. What was read ahead is dropped whenever the connection
// takes or gives up its lock on the file, so it never outlives the read transaction in which
// it was read: while a connection holds its shared lock, no other program can write a file
// in rollback-journal mode. For read-only connections that scan the whole of such a file;
// a file with a write-ahead log is read without it (a checkpoint writes the file while
// readers hold no new lock on it).

namespace store::detail {

// The VFS's name for sqlite3_open_v2, registered (not as the default) on first use.
const char *readAheadVfs();

// Counters for the tests, summed over every file opened through the VFS since the last
// reset: the reads of the file itself and the bytes they asked for, and the reads served
// from what was read ahead.
struct ReadAheadCounts {
    long long fileReads = 0;
    long long served = 0;
    long long bytes = 0;
};
ReadAheadCounts readAheadCounts();
void resetReadAheadCounts();

} // namespace store::detail
