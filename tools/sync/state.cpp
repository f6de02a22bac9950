// The sync's tables in the phone book file.

#include "tools/sync/state.h"

#include "tools/report/failure.h"

#include <QCryptographicHash>

namespace tool::sync {
namespace {

// Null and an empty text both come back as an empty string; a caller that must tell them apart
// asks sqlite3_column_type first, as records() does.
std::string column(sqlite3_stmt *s, int i)
{
    // The text is asked for before its byte count: the first call may convert the value to UTF-8,
    // and the count then belongs to that form.
    const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(s, i));
    return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so `v` may be gone before the statement runs. An
// empty string is bound as empty text, not as Null.
void bindText(sqlite3_stmt *s, int i, const std::string &v)
{
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Fills ?1 to ?5, so a statement's other parameters come after them, like the key in
// updateRecord's ?6.
void bindRecord(sqlite3_stmt *s, const Record &r)
{
    for (int i = 0; i < 5; ++i) {
        if (r.null[i])
            sqlite3_bind_null(s, i + 1);
        else
            bindText(s, i + 1, r.txt[i]);
    }
}

} // namespace

// The length before a text keeps field borders apart: "ab","c" is hashed as T2:abT1:c, but
// "a","bc" as T1:aT2:bc. Null is a bare N, an empty text T0:. Hashes are stored between runs, so
// with another encoding here they would no longer match unchanged records.
std::string textHash(const Record &r)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (int i = 0; i < 5; ++i) {
        if (r.null[i]) {
            h.addData(QByteArrayView("N", 1));
            continue;
        }
        const std::string head = "T" + std::to_string(r.txt[i].size()) + ":";
        h.addData(QByteArrayView(head.data(), static_cast<qsizetype>(head.size())));
        h.addData(QByteArrayView(r.txt[i].data(), static_cast<qsizetype>(r.txt[i].size())));
    }
    return h.result().toHex().toStdString();
}

Book::Book(sqlite3 *db, std::string path) : m_db(db), m_path(std::move(path)) {}

void Book::createTables()
{
    exec(m_db, "CREATE TABLE IF NOT EXISTS TBL_SYNC_STATE(TBL_PERSON_ID INTEGER PRIMARY KEY, "
               "HREF TEXT NOT NULL UNIQUE, ETAG TEXT, UID TEXT, CARD TEXT, HASH TEXT NOT NULL)");
    exec(m_db, "CREATE TABLE IF NOT EXISTS TBL_SYNC_SETTINGS(NAME TEXT PRIMARY KEY, VALUE TEXT)");
}

// False also when just one of the two is there. The methods that read the sync tables ask this
// first, since preparing a SELECT on a missing table is an error, and answer with nothing instead.
bool Book::hasTables() const
{
    Stmt s = prepare(m_db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND "
                           "name IN ('TBL_SYNC_STATE', 'TBL_SYNC_SETTINGS')");
    return sqlite3_step(s.get()) == SQLITE_ROW && sqlite3_column_int(s.get(), 0) == 2;
}

std::map<std::int64_t, Record> Book::records() const
{
    std::map<std::int64_t, Record> out;
    Stmt s = prepare(m_db, "SELECT TBL_PERSON_ID, TXT0, TXT1, TXT2, TXT3, TXT4 FROM TBL_PERSON "
                           "WHERE TBL_PERSON_ID <> 1");
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        Record &r = out[sqlite3_column_int64(s.get(), 0)];
        for (int i = 0; i < 5; ++i) {
            if (sqlite3_column_type(s.get(), i + 1) == SQLITE_NULL)
                continue;
            r.txt[i] = column(s.get(), i + 1);
            r.null[i] = false;
        }
    }
    // The loop ends on any code but SQLITE_ROW, so an error halfway must be told from the end: a
    // shortened map would look as if records had been deleted.
    if (rc != SQLITE_DONE)
        sqliteFailure(m_db, m_path + ": reading the records");
    return out;
}

std::map<std::int64_t, StateRow> Book::state() const
{
    std::map<std::int64_t, StateRow> out;
    if (!hasTables())
        return out;
    Stmt s = prepare(m_db, "SELECT TBL_PERSON_ID, HREF, ETAG, UID, CARD, HASH FROM TBL_SYNC_STATE");
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        StateRow row;
        row.key = sqlite3_column_int64(s.get(), 0);
        row.href = column(s.get(), 1);
        row.etag = column(s.get(), 2);
        row.uid = column(s.get(), 3);
        row.card = column(s.get(), 4);
        row.hash = column(s.get(), 5);
        out[row.key] = std::move(row);
    }
    if (rc != SQLITE_DONE)
        sqliteFailure(m_db, m_path + ": reading the sync state");
    return out;
}

std::optional<std::string> Book::setting(const std::string &name) const
{
    if (!hasTables())
        return std::nullopt;
    Stmt s = prepare(m_db, "SELECT VALUE FROM TBL_SYNC_SETTINGS WHERE NAME = ?1");
    bindText(s.get(), 1, name);
    if (sqlite3_step(s.get()) != SQLITE_ROW)
        return std::nullopt;
    return column(s.get(), 0);
}

// Unlike the readers, the methods that write settings or state do not look for the tables, so
// createTables() has to come first on a new file.
void Book::setSetting(const std::string &name, const std::string &value)
{
    Stmt s = prepare(m_db, "INSERT OR REPLACE INTO TBL_SYNC_SETTINGS(NAME, VALUE) VALUES(?1, ?2)");
    bindText(s.get(), 1, name);
    bindText(s.get(), 2, value);
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        sqliteFailure(m_db, m_path + ": writing the sync settings");
}

std::map<std::string, std::string> Book::settings(const std::string &prefix) const
{
    std::map<std::string, std::string> out;
    if (!hasTables())
        return out;
    // substr compares exactly, where LIKE would take % and _ as wildcards. The bound length is in
    // bytes but substr counts characters, so the prefix must be ASCII: "import-uid " is 11 either
    // way, and "import-uid 12" comes out under "12".
    Stmt s =
        prepare(m_db, "SELECT NAME, VALUE FROM TBL_SYNC_SETTINGS WHERE substr(NAME, 1, ?2) = ?1");
    bindText(s.get(), 1, prefix);
    sqlite3_bind_int(s.get(), 2, static_cast<int>(prefix.size()));
    while (sqlite3_step(s.get()) == SQLITE_ROW)
        out[column(s.get(), 0).substr(prefix.size())] = column(s.get(), 1);
    return out;
}

void Book::dropSetting(const std::string &name)
{
    Stmt s = prepare(m_db, "DELETE FROM TBL_SYNC_SETTINGS WHERE NAME = ?1");
    bindText(s.get(), 1, name);
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        sqliteFailure(m_db, m_path + ": writing the sync settings");
}

// REPLACE removes whatever row conflicts, by key or by the unique HREF: storing an href that
// another record held takes that record's row away.
void Book::putState(const StateRow &row)
{
    Stmt s = prepare(m_db, "INSERT OR REPLACE INTO TBL_SYNC_STATE(TBL_PERSON_ID, HREF, ETAG, UID, "
                           "CARD, HASH) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    sqlite3_bind_int64(s.get(), 1, row.key);
    bindText(s.get(), 2, row.href);
    bindText(s.get(), 3, row.etag);
    bindText(s.get(), 4, row.uid);
    bindText(s.get(), 5, row.card);
    bindText(s.get(), 6, row.hash);
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        sqliteFailure(m_db, m_path + ": writing the sync state");
}

void Book::dropState(std::int64_t key)
{
    Stmt s = prepare(m_db, "DELETE FROM TBL_SYNC_STATE WHERE TBL_PERSON_ID = ?1");
    sqlite3_bind_int64(s.get(), 1, key);
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        sqliteFailure(m_db, m_path + ": writing the sync state");
}

// SQLite picks the key, which is read back before another insert on this connection can change it.
std::int64_t Book::insertRecord(const Record &r)
{
    Stmt s = prepare(m_db, "INSERT INTO TBL_PERSON(TXT0, TXT1, TXT2, TXT3, TXT4) "
                           "VALUES(?1, ?2, ?3, ?4, ?5)");
    bindRecord(s.get(), r);
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        sqliteFailure(m_db, m_path + ": adding a record");
    return sqlite3_last_insert_rowid(m_db);
}

void Book::updateRecord(std::int64_t key, const Record &r)
{
    Stmt s = prepare(m_db, "UPDATE TBL_PERSON SET TXT0 = ?1, TXT1 = ?2, TXT2 = ?3, TXT3 = ?4, "
                           "TXT4 = ?5 WHERE TBL_PERSON_ID = ?6");
    bindRecord(s.get(), r);
    sqlite3_bind_int64(s.get(), 6, key);
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        sqliteFailure(m_db, m_path + ": changing record " + std::to_string(key));
}

// The record's sync state stays; dropState() removes that separately. A key that does not exist is
// no failure.
void Book::deleteRecord(std::int64_t key)
{
    Stmt s = prepare(m_db, "DELETE FROM TBL_PERSON WHERE TBL_PERSON_ID = ?1");
    sqlite3_bind_int64(s.get(), 1, key);
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        sqliteFailure(m_db, m_path + ": deleting record " + std::to_string(key));
}

void ImportedUids::keep(std::int64_t key, const std::string &uid)
{
    if (uid.empty())
        return;
    // Tables and statement are made at the first UID that is not empty, so an import without UIDs
    // adds no sync tables. The statement is then reused.
    if (!m_insert) {
        Book(m_db, m_path).createTables();
        m_insert = prepare(m_db, "INSERT OR REPLACE INTO TBL_SYNC_SETTINGS(NAME, VALUE) "
                                 "VALUES(?1, ?2)");
    }
    const std::string name = ImportedUidPrefix + std::to_string(key);
    bindText(m_insert.get(), 1, name);
    bindText(m_insert.get(), 2, uid);
    const int rc = sqlite3_step(m_insert.get());
    // Without the reset the next call could not bind new values. The step's result was saved
    // before it, for the test below.
    sqlite3_reset(m_insert.get());
    if (rc != SQLITE_DONE)
        sqliteFailure(m_db, m_path + ": writing the sync settings");
}

} // namespace tool::sync
