#pragma once

// Files of sample persons for the benchmarks, and the store opened on one as the main window
// opens it.

#include "bench_common.h"

#include "common/vocabulary.h"
#include "sample/sample.h"
#include "store/connection.h"
#include "store/recordset.h"
#include "store/schema.h"

#include <QFile>
#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <memory>

namespace bench {

struct DbClose {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbClose>;

// A new file with the store's table and `count` sample persons; returned open, for any
// finishing touches (it closes when the result is dropped).
inline DbPtr makeFile(const QString &path, std::uint64_t count)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open(QFile::encodeName(path).constData(), &raw);
    DbPtr db(raw);
    if (rc != SQLITE_OK)
        die("cannot create the sample file");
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
