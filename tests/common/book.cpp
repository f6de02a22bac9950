/*
 * Writes phone book rows to SQLite files and reads them back, so that tests can compare what a
 * file holds byte for byte. Strings become UTF-8 cells, which makeBook inserts through one
 * prepared statement inside one transaction. Both readers go through select, which opens a
 * read-only connection of its own on each call and so sees what has been committed. Opening and
 * preparing go through check, which throws on a failure, while owned handles close what was
 * already open.
 */
#include "tests/common/book.h"

#include "store/schema.h"
#include "tests/common/files.h"

#include <QFile>
#include <QStringList>

#include <stdexcept>

namespace testbook {

Row Row::fromTexts(qint64 key, const Texts &texts)
{
    Row row;
    row.key = key;
    row.setTexts(texts);
    return row;
}

// Bytes that are not valid UTF-8 come out as replacement characters, so a row passed through
// texts() and setTexts() may no longer equal the original.
std::optional<QString> Row::text(int i) const
{
    if (const Cell &cell = txt[std::size_t(i)])
        return QString::fromUtf8(*cell);
    return std::nullopt;
}

Texts Row::texts() const
{
    Texts out;
    for (int i = 0; i < vocab::TextColumnCount; ++i)
        out[std::size_t(i)] = text(i);
    return out;
}

void Row::setText(int i, const std::optional<QString> &value)
{
    txt[std::size_t(i)] = value ? Cell(value->toUtf8()) : std::nullopt;
}

void Row::setTexts(const Texts &texts)
{
    for (int i = 0; i < vocab::TextColumnCount; ++i)
        setText(i, texts[std::size_t(i)]);
}

std::vector<Row> people(int n)
{
    std::vector<Row> rows;
    for (int k = 1; k <= n; ++k)
        rows.push_back(Row::fromTexts(
            k, {QStringLiteral("Person %1").arg(k), QStringLiteral("555-010%1").arg(k),
                QStringLiteral("p%1@example.com").arg(k), std::nullopt, std::nullopt}));
    return rows;
}

std::vector<Row> names(const std::vector<std::optional<QString>> &fullNames)
{
    std::vector<Row> rows;
    for (const auto &name : fullNames) {
        Row row;
        row.setText(0, name);
        rows.push_back(row);
    }
    return rows;
}

void check(int rc, sqlite3 *db)
{
    // sqlite3_errmsg describes the latest call on the connection, so check has to run before
    // another call is made on `db`.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

DbPtr openFile(const QString &path, int flags)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, flags, nullptr);
    // Owned before the check: SQLite usually hands back a connection even when opening fails, and
    // it must still be closed when check throws.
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
        if (row.key != 0)
            sqlite3_bind_int64(st.get(), 1, row.key);
        else
            sqlite3_bind_null(st.get(), 1);
        // Parameters count from 1 and the key has the first, so cell i goes to i + 2: TXT0 to 2,
        // TXT4 to 6.
        for (int i = 0; i < vocab::TextColumnCount; ++i) {
            if (const Cell &cell = row.txt[std::size_t(i)]) {
                // A non-null pointer even for "", which SQLite would store as Null.
                sqlite3_bind_text(st.get(), i + 2, cell->isNull() ? "" : cell->constData(),
                                  int(cell->size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(st.get(), i + 2);
            }
        }
        check(sqlite3_step(st.get()), db.get());
        // A stepped statement takes no new bindings until it is reset. Reset keeps the old ones,
        // so each row binds all six, Nulls included.
        sqlite3_reset(st.get());
    }
    transaction.commit();
    return path;
}

namespace {

std::vector<Row> select(const QString &path, const char *sql, qint64 key)
{
    DbPtr db = openFile(path, SQLITE_OPEN_READONLY);
    sqlite3_busy_timeout(db.get(), 5000);
    StmtPtr st = prepare(db.get(), sql);
    // With key 0 nothing is bound: readBook's query has no parameter, and in readRow's an unbound
    // one is Null, which equals no key, so no row is found.
    if (key != 0)
        sqlite3_bind_int64(st.get(), 1, key);
    std::vector<Row> rows;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        Row row;
        row.key = sqlite3_column_int64(st.get(), 0);
        for (int i = 0; i < vocab::TextColumnCount; ++i) {
            // The type is asked before the value is read, since reading may convert it. An empty
            // text still makes a present cell, so it stays distinct from Null.
            if (sqlite3_column_type(st.get(), i + 1) != SQLITE_NULL)
                row.txt[std::size_t(i)] =
                    QByteArray(static_cast<const char *>(sqlite3_column_blob(st.get(), i + 1)),
                               sqlite3_column_bytes(st.get(), i + 1));
        }
        rows.push_back(row);
    }
    // The loop ends on any result but a row; an error throws here, so a partial list is never
    // returned.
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

std::optional<Row> readRow(const QString &path, qint64 key)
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
        for (const auto &t : r.texts())
            cells << (t ? u'"' + *t + u'"' : QStringLiteral("Null"));
        // The cells go in last, so that a "%1" inside a text is not taken for a placeholder.
        out << QStringLiteral("%1[%2]").arg(r.key).arg(cells.join(u','));
    }
    return out.join(QStringLiteral("; "));
}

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
    // fromUtf8 copies the bytes, which belong to the statement and end with it on return.
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)));
}

} // namespace testbook
