#pragma once

// Phone book files for tests: the rows they hold, written and read with the SQLite C API
// (the store's own handle RAII).

#include "common/vocabulary.h"
#include "store/handles.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace testbook {

// TXT0..TXT4, nullopt for Null.
using Texts = std::array<std::optional<QString>, vocab::TextColumnCount>;

// One record: its key (0 when written: the table gives the next one) and its texts.
struct Row {
    int key = 0;
    Texts texts;
    friend bool operator==(const Row &, const Row &) = default;
};

// `n` rows with keys 1..n: "Person k" / "555-010k" / "pk@example.com" / Null / Null.
std::vector<Row> people(int n);
// Rows with only a full name each, keys from the table.
std::vector<Row> names(const std::vector<std::optional<QString>> &fullNames);

// A new file with the store's table holding these rows, written in one transaction;
// returns `path`. Throws on a failure.
QString makeBook(const QString &path, const std::vector<Row> &rows);
// The rows of the file in key order, read with a connection of our own.
std::vector<Row> readBook(const QString &path);
// The row with `key`, or nullopt.
std::optional<Row> readRow(const QString &path, int key);
// Readable form of rows, for failure messages: 1["a",Null,…]; 2[…].
QString describe(const std::vector<Row> &rows);

// The SQLite C API with owned handles; a failure throws std::runtime_error.
using store::DbPtr;
using store::StmtPtr;
// Throws unless `rc` is SQLITE_OK, SQLITE_DONE or SQLITE_ROW.
void check(int rc, sqlite3 *db);
DbPtr openFile(const QString &path, int flags);
StmtPtr prepare(sqlite3 *db, const char *sql);

// A second program holding its own connection on an existing file.
class OtherProgram {
public:
    explicit OtherProgram(const QString &path);

    // Runs SQL; fails the test on an error.
    void exec(const char *sql);
    // Takes and holds the write lock until release(); others can still read.
    void lock() { exec("BEGIN IMMEDIATE"); }
    void release() { exec("ROLLBACK"); }
    // The first column of the query's first row: "<none>" without a row, "<null>" for Null.
    QString text(const char *sql);

private:
    DbPtr m_db;
};

} // namespace testbook
