#pragma once

// What a phone book file holds beside its table: triggers, views, indexes and other tables,
// which another program may have added.

#include <sqlite3.h>

#include <string>
#include <vector>

namespace tool {

struct SchemaObject {
    std::string type; // "trigger", "view", "index" or "table"
    std::string name;
    std::string table; // the table a trigger or index belongs to
};

// Every object of the file except TBL_PERSON itself, the sync's tables and SQLite's own
// (sqlite_sequence, automatic indexes), in the file's order.
std::vector<SchemaObject> extraObjects(sqlite3 *db);
// "trigger X on TBL_PERSON", "view V", …
std::string describe(const SchemaObject &object);
// Failure when a trigger on TBL_PERSON would run during a write of the tool.
void refuseTriggers(sqlite3 *db, const std::string &path);

} // namespace tool
