#pragma once

// Whether a phone book file can be trusted before a command reads or writes it: SQLite's check
// of its structure, the journal of a save a crash interrupted, and WAL files.

#include <sqlite3.h>

#include <string>
#include <vector>

namespace tool {

// True when a command that only reads must still open the file read-write: to undo a save a
// crash interrupted (its journal lies beside the file) or so that SQLite removes a WAL file's
// -wal and -shm when it closes. Failure in plain words when such a journal is there and the
// file or its folder cannot be written.
bool readerNeedsWrite(const std::string &path);

// What SQLite's integrity check (or its quick check) finds, at most `max` lines; empty when
// the file is sound.
std::vector<std::string> structureProblems(sqlite3 *db, bool quick, std::size_t max = 20);
// "the file is damaged (SQLite: …)": the words every command uses.
std::string damageWords(const std::vector<std::string> &problems);
// Failure with those words and what to do when SQLite's quick check finds damage;
// `consequence` says what the command did not do ("nothing was exported").
void refuseDamaged(sqlite3 *db, const std::string &path, const std::string &consequence);
// The same Failure for damage already found.
[[noreturn]] void refuseDamaged(const std::string &path, const std::vector<std::string> &problems,
                                const std::string &consequence);

} // namespace tool
