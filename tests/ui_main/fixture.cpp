#include "fixture.h"

#include "store/schema.h"
#include "ui/main/frm1.h"

#include <QTest>

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace fixture {

void DbClose::operator()(sqlite3 *db) const
{
    sqlite3_close(db);
}

void StmtFinalize::operator()(sqlite3_stmt *s) const
{
    sqlite3_finalize(s);
}

void check(int rc, sqlite3 *db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

DbPtr openFile(const QString &path, int flags)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw, flags, nullptr);
    DbPtr db(raw);
    check(rc, raw);
    return db;
}

StmtPtr prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *raw = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &raw, nullptr), db);
    return StmtPtr(raw);
}

QString makeDatabase(const QString &path, const std::vector<Row> &rows)
{
    return makeDatabase(path, rows, {});
}

// Without keys each row's key is bound Null and the table gives the next one.
QString makeDatabase(const QString &path, const std::vector<Row> &rows,
                     const std::vector<int> &keys)
{
    DbPtr db = openFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    check(sqlite3_exec(db.get(), store::schema::CreateTable, nullptr, nullptr, nullptr), db.get());
    check(sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr), db.get());
    StmtPtr st = prepare(db.get(), "INSERT INTO TBL_PERSON(TBL_PERSON_ID,TXT0,TXT1,TXT2,TXT3,TXT4) "
                                   "VALUES(?,?,?,?,?,?)");
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r < keys.size())
            sqlite3_bind_int(st.get(), 1, keys[r]);
        else
            sqlite3_bind_null(st.get(), 1);
        for (int i = 0; i < 5; ++i) {
            if (const auto &text = rows[r][std::size_t(i)]) {
                const QByteArray utf8 = text->toUtf8();
                sqlite3_bind_text(st.get(), i + 2, utf8.constData(), int(utf8.size()),
                                  SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(st.get(), i + 2);
            }
        }
        check(sqlite3_step(st.get()), db.get());
        sqlite3_reset(st.get());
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

std::unique_ptr<frm1> Windows::shown(const std::vector<Row> &rows)
{
    m_file = makeDatabase(m_dir.filePath(QStringLiteral("db%1.mdb").arg(++m_files)), rows);
    frm1::setDatabasePathForTesting(m_file);
    auto f = std::make_unique<frm1>();
    f->Load();
    f->show();
    if (!QTest::qWaitForWindowActive(f.get()))
        qWarning("window not active");
    return f;
}

} // namespace fixture
