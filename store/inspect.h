#pragma once

// What a phone book file is, looked at with plain system calls before SQLite sees it: one
// diagnosis, in one set of words, for the program's start-up and the tool's commands.

#include "store/error.h"
#include "store/handles.h"

#include <QString>

#include <cstdint>

namespace store {

// The first 16 bytes of every SQLite database: this text with its terminating zero.
inline constexpr char SQLiteHeader[] = "SQLite format 3";

// What the first bytes of a file say it is.
enum class FileKind { Missing, NotAFile, Unreadable, Empty, Jet, SQLite, Other };

struct Inspection {
    FileKind kind = FileKind::Other;
    // 0 when the file is an SQLite database that looks whole (SQLite checks the rest);
    // otherwise the store's number for why it is refused, and the cause in plain words.
    std::int32_t number = 0;
    QString cause;
    // A refused file that still holds records to save: check --repair is the advice.
    bool repairable = false;
    FileDescriptor fd; // open for a file that is not refused
};

// Nothing is written. A journal left beside the file means SQLite will roll it back first,
// so the size checks are then SQLite's to make.
Inspection inspectFile(const QString &path);

// The start-up report for a file that cannot be a phone book: "Cannot open the phone book
// "<path>": <cause>." and how to repair it (a cut-off file) or make a new one.
Error refusal(const Inspection &inspection, const QString &path);

// inspectFile, throwing the refusal; returns the open descriptor, which then carries the
// shared "in use" lock.
FileDescriptor checkPhoneBookFile(const QString &path);

} // namespace store
