#pragma once

#include <QString>
#include <QTemporaryDir>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class frm1;
struct sqlite3;
struct sqlite3_stmt;

// Small phone book files for the main window's tests.
namespace fixture {

using Row = std::array<std::optional<QString>, 5>; // TXT0..TXT4, nullopt for Null

// Writes a new file with TBL_PERSON and these rows (keys 1, 2, … in order); returns the path.
QString makeDatabase(const QString &path, const std::vector<Row> &rows);
// The same with the rows' keys given, one a row.
QString makeDatabase(const QString &path, const std::vector<Row> &rows,
                     const std::vector<int> &keys);

// The SQLite C API with owned handles; a failure throws std::runtime_error.
struct DbClose {
    void operator()(sqlite3 *db) const;
};
struct StmtFinalize {
    void operator()(sqlite3_stmt *s) const;
};
using DbPtr = std::unique_ptr<sqlite3, DbClose>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalize>;
// Throws unless `rc` is SQLITE_OK, SQLITE_DONE or SQLITE_ROW.
void check(int rc, sqlite3 *db);
DbPtr openFile(const QString &path, int flags);
StmtPtr prepare(sqlite3 *db, const char *sql);

// `n` rows "Person i" / "555-01i" / "pi@example.com" / Null / Null.
std::vector<Row> people(int n);

// Numbered files db1.mdb, db2.mdb, … in a temporary folder, each with the main window on it.
class Windows {
public:
    bool isValid() const { return m_dir.isValid(); }
    // A new file with these rows, and the main window loaded on it and shown (a warning when
    // it does not become active).
    std::unique_ptr<frm1> shown(const std::vector<Row> &rows);
    // The file of the window shown last.
    const QString &file() const { return m_file; }

private:
    QTemporaryDir m_dir;
    int m_files = 0;
    QString m_file;
};

} // namespace fixture
