#pragma once

// The phone book file as the tool sees it: the default path, opening (after the store's
// inspection of the file) and creating a phone book, the SQLite handles and the in-use check.

#include "store/handles.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace tool {

class NewFile;

// `database.mdb` in the folder of the tool's own executable (the real file, after symlinks).
std::string defaultDatabasePath();

// --- SQLite handles: the store's ------------------------------------------------------------
using Db = store::DbPtr;
using Stmt = store::StmtPtr;

// Opens `path` with `flags` and the settings of every connection the tool makes: extended
// result codes, and the file's triggers and views run only with what the file itself may do.
// Null when SQLite cannot open it; its words for why are then in `why`, when given.
Db openDatabase(const std::string &path, int flags, std::string *why = nullptr);

// The statement, or null when SQLite cannot prepare it (its words are in sqlite3_errmsg).
Stmt tryPrepare(sqlite3 *db, const char *sql);
// The statement; a failure raises Failure.
Stmt prepare(sqlite3 *db, const char *sql);
void exec(sqlite3 *db, const char *sql);
[[noreturn]] void sqliteFailure(sqlite3 *db, const std::string &what);

// Opens an existing phone book file after checking what it is and its table; a missing,
// foreign, old Jet or damaged file raises the store::Error the phone book reports for it.
Db openPhoneBook(const std::string &path, bool writable);

// The number of records (for progress).
std::uint64_t personCount(sqlite3 *db);

// Refuses (Failure) when the phone book program has the file open.
void refuseIfInUse(const std::string &path);
// The same, as the last look just before a writer commits: the phone book may have opened
// the file while the writer worked. Tests take the file in between through one seam:
// ZORVEK_TEST_BEFORE_RECHECK names a folder, where the tool then makes the file "waiting"
// and waits (at most 60 s) until "go" is there before it looks.
void recheckIfInUse(const std::string &path);

// Creates an empty phone book (the table only) at the temporary path of `file`, fast
// settings for the bulk write; the caller closes it with closeNewPhoneBook before commit.
Db createPhoneBook(const NewFile &file);

// Closes the new phone book written for `path`; a failure to close raises Failure.
void closeNewPhoneBook(Db db, const std::string &path);

} // namespace tool
