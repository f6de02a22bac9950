/*
 * Writes phone book files for tests and reads them back through the SQLite C API, apart from the
 * store's own reading code. Rows come from small generators, go into a file in one transaction and
 * return as the same row type, so a test can compare both sides. Each read opens a connection of
 * its own and closes it on return, while the second-program class keeps one open for its lifetime.
 */
#include "tests/common/book.h"

#include "store/schema.h"
#include "tests/common/files.h"

#include <QFile>
#include <QStringList>

#include <stdexcept>

namespace testbook {

std::vector<Row> people(int n)
{
    std::vector<Row> rows;
    for (int k = 1; k <= n; ++k)
        rows.push_back({k,
                        {QStringLiteral("Person %1").arg(k), QStringLiteral("555-010%1").arg(k),
                         QStringLiteral("p%1@example.com").arg(k), std::nullopt, std::nullopt}});
    return rows;
}

// The keys stay 0, so makeBook leaves them to the table. Rows read back carry the table's keys, so
// compare texts rather than whole rows.
std::vector<Row> names(const std::vector<std::optional<QString>> &fullNames)
{
    std::vector<Row> rows;
    for (const auto &name : fullNames) {
        Row row;
        row.texts[0] = name;
        rows.push_back(row);
    }
    return rows;
}

// SQLITE_ROW and SQLITE_DONE pass too, so that results of sqlite3_step can be checked here.
void check(int rc, sqlite3 *db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

DbPtr openFile(const QString &path, int flags)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, flags, nullptr);
    // Owned before the check: sqlite3_open_v2 usually hands out a handle even when it fails, and
    // that handle must be closed.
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

QString makeBook(const QString &path, const std::vector<Row> &rows)
{
    DbPtr db = openFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    check(sqlite3_exec(db.get(), store::schema::CreateTable, nullptr, nullptr, nullptr), db.get());
    store::Transaction transaction(db.get(), QStringLiteral("write the test book"), path);
    StmtPtr st = prepare(db.get(), "INSERT INTO TBL_PERSON(TBL_PERSON_ID,TXT0,TXT1,TXT2,TXT3,TXT4) "
                                   "VALUES(?,?,?,?,?,?)");
    for (const Row &row : rows) {
        // sqlite3_reset keeps the bindings, so each parameter is bound again for each row, Null
        // included; otherwise the last row's value would carry over. Text i goes to parameter i +
        // 2, since 1 is the key.
        if (row.key != 0)
            sqlite3_bind_int(st.get(), 1, row.key);
        else
            sqlite3_bind_null(st.get(), 1);
        for (int i = 0; i < vocab::TextColumnCount; ++i) {
            if (const auto &text = row.texts[std::size_t(i)]) {
                const QByteArray utf8 = text->toUtf8();
                // SQLITE_TRANSIENT makes SQLite copy the bytes, because utf8 is gone before the
                // step below.
                sqlite3_bind_text(st.get(), i + 2, utf8.constData(), int(utf8.size()),
                                  SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(st.get(), i + 2);
            }
        }
        check(sqlite3_step(st.get()), db.get());
        sqlite3_reset(st.get());
    }
    transaction.commit();
    return path;
}

namespace {

// Takes the key from column 0 and text i from column i + 1. A key of 0 means the SQL has no
// parameter to bind.
std::vector<Row> select(const QString &path, const char *sql, int key)
{
    DbPtr db = openFile(path, SQLITE_OPEN_READONLY);
    sqlite3_busy_timeout(db.get(), 5000);
    StmtPtr st = prepare(db.get(), sql);
    if (key != 0)
        sqlite3_bind_int(st.get(), 1, key);
    std::vector<Row> rows;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        Row row;
        row.key = sqlite3_column_int(st.get(), 0);
        for (int i = 0; i < vocab::TextColumnCount; ++i) {
            if (sqlite3_column_type(st.get(), i + 1) != SQLITE_NULL)
                row.texts[std::size_t(i)] = QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(st.get(), i + 1)),
                    sqlite3_column_bytes(st.get(), i + 1));
        }
        rows.push_back(row);
    }
    // The loop also ends on an error; this check keeps a partial list from being returned.
    check(rc, db.get());
    return rows;
}

} // namespace

std::vector<Row> readBook(const QString &path)
{
    return select(path,
                  "SELECT TBL_PERSON_ID,TXT0,TXT1,TXT2,TXT3,TXT4 FROM TBL_PERSON "
                  "ORDER BY TBL_PERSON_ID",
                  0);
}

std::optional<Row> readRow(const QString &path, int key)
{
    const std::vector<Row> rows = select(path,
                                         "SELECT TBL_PERSON_ID,TXT0,TXT1,TXT2,TXT3,TXT4 FROM "
                                         "TBL_PERSON WHERE TBL_PERSON_ID=?",
                                         key);
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}

QString describe(const std::vector<Row> &rows)
{
    QStringList out;
    for (const Row &r : rows) {
        QStringList cells;
        for (const auto &t : r.texts)
            cells << (t ? u'"' + *t + u'"' : QStringLiteral("Null"));
        // The key is filled in first, so a "%1" inside a text is left alone.
        out << QStringLiteral("%1[%2]").arg(r.key).arg(cells.join(u','));
    }
    return out.join(QStringLiteral("; "));
}

// Opens without SQLITE_OPEN_CREATE, so a missing file throws.
OtherProgram::OtherProgram(const QString &path) : m_db(openFile(path, SQLITE_OPEN_READWRITE)) {}

void OtherProgram::exec(const char *sql)
{
    testfiles::exec(m_db.get(), sql);
}

QString OtherProgram::text(const char *sql)
{
    const StmtPtr st = prepare(m_db.get(), sql);
    if (sqlite3_step(st.get()) != SQLITE_ROW)
        return QStringLiteral("<none>");
    if (sqlite3_column_type(st.get(), 0) == SQLITE_NULL)
        return QStringLiteral("<null>");
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)));
}

} // namespace testbook
