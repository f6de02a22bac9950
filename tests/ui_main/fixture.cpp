#include "fixture.h"

#include "store/schema.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace fixture {

namespace {
struct DbClose {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
struct StmtFinalize {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
void check(int rc, sqlite3 *db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
}
} // namespace

QString makeDatabase(const QString &path, const std::vector<Row> &rows)
{
    sqlite3 *raw = nullptr;
    const QByteArray file = path.toUtf8();
    check(sqlite3_open_v2(file.constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                          nullptr),
          raw);
    std::unique_ptr<sqlite3, DbClose> db(raw);
    check(sqlite3_exec(db.get(), store::schema::CreateTable, nullptr, nullptr, nullptr), db.get());
    check(sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr), db.get());
    sqlite3_stmt *rawStmt = nullptr;
    check(sqlite3_prepare_v2(db.get(),
                             "INSERT INTO TBL_PERSON(TXT0,TXT1,TXT2,TXT3,TXT4) VALUES(?,?,?,?,?)",
                             -1, &rawStmt, nullptr),
          db.get());
    std::unique_ptr<sqlite3_stmt, StmtFinalize> stmt(rawStmt);
    for (const Row &row : rows) {
        for (int i = 0; i < 5; ++i) {
            if (row[i]) {
                const QByteArray text = row[i]->toUtf8();
                sqlite3_bind_text(stmt.get(), i + 1, text.constData(), int(text.size()),
                                  SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(stmt.get(), i + 1);
            }
        }
        check(sqlite3_step(stmt.get()), db.get());
        sqlite3_reset(stmt.get());
    }
    check(sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr), db.get());
    return path;
}

std::vector<Row> people(int n)
{
    std::vector<Row> rows;
    for (int i = 1; i <= n; ++i) {
        rows.push_back({QStringLiteral("Person %1").arg(i), QStringLiteral("555-01%1").arg(i),
                        QStringLiteral("p%1@example.com").arg(i), std::nullopt, std::nullopt});
    }
    return rows;
}

} // namespace fixture
