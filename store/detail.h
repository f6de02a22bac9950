#pragma once

// Internal helpers of the store: the error helpers and the session
// that a Connection shares with the record sets opened on it. Not part of the interface.

#include "store/error.h"
#include "store/handles.h"

#include <QString>

#include <sqlite3.h>

#include <memory>

namespace store::detail {

using store::DbPtr;
using store::StmtPtr;
using store::Transaction;

// The open database of one Connection. Record sets keep a reference so that a closed
// connection is noticed instead of a dangling handle being used.
struct Session {
    sqlite3 *db = nullptr; // owned by the Connection; null once it closed
    QString path;
    bool isOpen() const { return db != nullptr; }
};

// "Cannot <operation> "<path>": <cause> (SQLite: <text>)." without the part in brackets
// when no SQLite text is given.
QString describe(const QString &operation, const QString &path, const QString &cause,
                 const QString &sqliteText = {});

// The cause of an SQLite result code in plain words.
QString plainCause(int extendedCode);

// Throws store::Error for an SQLite failure on `db`: the number is the extended result code.
[[noreturn]] void throwSqlite(sqlite3 *db, int rc, const QString &operation, const QString &path);

// Throws unless rc is SQLITE_OK, SQLITE_ROW or SQLITE_DONE.
inline int check(sqlite3 *db, int rc, const QString &operation, const QString &path)
{
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throwSqlite(db, rc, operation, path);
    return rc;
}

StmtPtr prepare(sqlite3 *db, const char *sql, const QString &operation, const QString &path);

// The companion tool as a command that runs as printed: the file beside this program (in
// quotes when its path needs them), or its bare name when it is not there but on PATH.
QString toolCommand();
// The advice that every start-up report about an unusable file ends with: how to make a new
// phone book. A sentence of its own with its final period, led by a blank.
QString createAdvice(const QString &path);
// True for SQLite's "locked by another program" result codes (SQLITE_BUSY, SQLITE_LOCKED).
bool isLock(std::int32_t number);
// The start-up report for a file that another program holds locked: the file itself is sound,
// so the advice is to close that program first, and only then how to make a new phone book.
Error lockedOpenError(std::int32_t code, const QString &path);
// A start-up report (opening the phone book) with that advice added once; a lock becomes
// lockedOpenError.
Error withCreateAdvice(const Error &e, const QString &path);
// How to save the records of a damaged file that can still be read: the closing sentences of
// its start-up report.
QString repairAdvice(const QString &path);
// The start-up report for a damaged file (SQLITE_CORRUPT): what is wrong in plain words, then
// that advice. `what` follows "the file is damaged: ". Not for a loading thread (the advice
// looks at the program's folder): a thread throws the cause and withCreateAdvice adds it.
Error damagedError(const QString &path, const QString &what, const QString &sqliteText = {});
// The plain words for the first finding of SQLite's integrity check.
QString damageInPlainWords(const QString &finding);

} // namespace store::detail
