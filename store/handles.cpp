/*
 * Ties a SQLite transaction to an object's lifetime: begun in the constructor, ended by commit or,
 * failing that, by the destructor. m_done and SQLite's autocommit flag together tell whether
 * anything is left to roll back.
 */
#include "store/handles.h"

#include "store/detail.h"

namespace store {

using namespace detail;

Transaction::Transaction(sqlite3 *db, QString operation, QString path, Kind kind)
    : m_db(db), m_operation(std::move(operation)), m_path(std::move(path))
{
    check(
        m_db,
        sqlite3_exec(m_db, kind == Write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr),
        m_operation, m_path);
}

Transaction::~Transaction()
{
    // SQLite rolls back by itself after some errors; autocommit is then on again, and a further
    // ROLLBACK would fail.
    if (!m_done && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit()
{
    const int rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // Keep the engine's text before the rollback replaces it.
        int code = sqlite3_extended_errcode(m_db);
        const QString text = QString::fromUtf8(sqlite3_errmsg(m_db));
        if (!sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_done = true;
        throw Error(code, describe(m_operation, m_path, plainCause(code), text));
    }
    m_done = true;
}

} // namespace store
