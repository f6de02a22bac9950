#pragma once

// What the sync keeps in the phone book file: for each synced record the card's address,
// ETag, UID, the card as last seen and a hash of the record's five texts
// (TBL_SYNC_STATE), and the server, user and sync token of the last run
// (TBL_SYNC_SETTINGS; never a password). The program and `check` leave both tables alone;
// `check --repair` carries them over with the records it saves (tools/repair.cpp).

#include "tools/database/phonebook_db.h"
#include "tools/formats/record.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tool::sync {

inline constexpr const char *StateTable = "TBL_SYNC_STATE";
inline constexpr const char *SettingsTable = "TBL_SYNC_SETTINGS";
// The settings that keep, until its first sync, the UID of the card a record was imported
// from ("import-uid 12" = "…"): the first sync pairs the record with that card.
inline constexpr const char *ImportedUidPrefix = "import-uid ";

struct StateRow {
    std::int64_t key = 0;
    std::string href;
    std::string etag; // empty: not known (the next listing tells)
    std::string uid;
    std::string card;
    std::string hash;
};

// A hash of the five texts that tells Null from empty.
std::string textHash(const Record &r);

class Book {
public:
    Book(sqlite3 *db, std::string path);

    // Creates the two tables when missing (in the caller's transaction).
    void createTables();
    bool hasTables() const;

    std::map<std::int64_t, Record> records() const; // every record but key 1
    std::map<std::int64_t, StateRow> state() const;
    std::optional<std::string> setting(const std::string &name) const;

    void setSetting(const std::string &name, const std::string &value);
    // The settings whose names begin with `prefix`, by the rest of their names.
    std::map<std::string, std::string> settings(const std::string &prefix) const;
    void dropSetting(const std::string &name);
    void putState(const StateRow &row);
    void dropState(std::int64_t key);
    std::int64_t insertRecord(const Record &r);
    void updateRecord(std::int64_t key, const Record &r);
    void deleteRecord(std::int64_t key);

    sqlite3 *db() const { return m_db; }
    const std::string &path() const { return m_path; }

private:
    sqlite3 *m_db;
    std::string m_path;
};

// Keeps the UIDs of the cards an import adds records from (in the import's transaction).
class ImportedUids {
public:
    ImportedUids(sqlite3 *db, std::string path) : m_db(db), m_path(std::move(path)) {}
    // Record `key` was made from a card with `uid` (nothing is kept for an empty one).
    void keep(std::int64_t key, const std::string &uid);

private:
    sqlite3 *m_db;
    std::string m_path;
    Stmt m_insert;
};

} // namespace tool::sync
