#pragma once

// Files for tests: their whole contents, and SQL run on a database file.

#include <QByteArray>
#include <QString>

struct sqlite3;

namespace testfiles {

// The whole file; empty when it cannot be read.
QByteArray readAll(const QString &path);
// The SHA-256 of the file's contents (of nothing when it cannot be read).
QByteArray hashOf(const QString &path);
// Replaces the file's contents; fails the test on an error.
void writeAll(const QString &path, const QByteArray &data);
// Runs SQL on the file (creating it when missing); fails the test on an error.
void exec(const QString &path, const QByteArray &sql);
// Runs SQL on an open connection; fails the test on an error.
void exec(sqlite3 *db, const char *sql);

} // namespace testfiles
