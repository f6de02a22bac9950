#pragma once

// Phone book files for tests: the rows they hold, written and read with the SQLite C API
// (the store's own handle RAII).

#include "common/vocabulary.h"
#include "store/handles.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>
#include <vector>

namespace testbook {

// One cell of TXT0..TXT4 as the file holds it: its bytes (not always valid UTF-8, since
// other programs write the file too), nullopt for Null.
using Cell = std::optional<QByteArray>;
using Cells = std::array<Cell, vocab::TextColumnCount>;
// The same cells as texts, for rows the tests write as strings: UTF-8, nullopt for Null.
using Texts = std::array<std::optional<QString>, vocab::TextColumnCount>;

// One record of TBL_PERSON: its key (0 when written: the table gives the next one) and its
// cells. Rows compare byte for byte.
struct Row {
    qint64 key = 0;
    Cells txt;

    static Row fromTexts(qint64 key, const Texts &texts);
    // Cell `i` decoded from UTF-8, nullopt for Null.
    std::optional<QString> text(int i) const;
    Texts texts() const;
    // Cell `i` as the UTF-8 of `value` (nullopt for Null).
    void setText(int i, const std::optional<QString> &value);
    void setTexts(const Texts &texts);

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
std::optional<Row> readRow(const QString &path, qint64 key);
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
