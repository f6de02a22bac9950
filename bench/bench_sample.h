#pragma once

// Files of sample persons for the benchmarks, and the store opened on one as the main window
// opens it.

#include "bench_common.h"

#include "common/vocabulary.h"
#include "sample/sample.h"
#include "store/connection.h"
#include "store/handles.h"
#include "store/recordset.h"
#include "store/schema.h"

#include <QFile>
#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <memory>

namespace bench {

using store::DbPtr;
using store::StmtPtr;

// The file opened with plain SQLite (created when `flags` say so); ends the benchmark on a
// failure.
inline DbPtr openFile(const QString &path, int flags = SQLITE_OPEN_READWRITE)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, flags, nullptr);
    DbPtr db(raw);
    if (rc != SQLITE_OK)
        die("cannot open the sample file");
    return db;
}

inline StmtPtr prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        die("cannot prepare a statement");
    return StmtPtr(raw);
}

// A new file with the store's table and `count` sample persons; returned open, for any
// finishing touches (it closes when the result is dropped).
inline DbPtr makeFile(const QString &path, std::uint64_t count)
{
    DbPtr db = openFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (sqlite3_exec(db.get(), store::schema::CreateTable, nullptr, nullptr, nullptr) != SQLITE_OK)
        die("cannot create the table");
    sample::append(db.get(), count);
    return db;
}

using vocab::connectionString;

// A client-side connection and a static, optimistic record set over the whole table.
struct Opened {
    store::Connection con;
    store::Recordset rs;
    explicit Opened(const QString &path)
    {
        con.Open(connectionString(path));
        rs.ActiveConnection = &con;
        rs.Source = QStringLiteral("SELECT * FROM TBL_PERSON");
        rs.Open();
    }
};

} // namespace bench
