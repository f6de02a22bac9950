/*
 * Lists what a phone book file contains besides the tool's own tables, and stops a write when a
 * trigger on TBL_PERSON would take part in it. Both the listing and the refusal rest on one query
 * of SQLite's schema table.
 */
#include "tools/database/objects.h"

#include "tools/database/phonebook_db.h"
#include "tools/report/failure.h"

#include <strings.h>

namespace tool {

std::vector<SchemaObject> extraObjects(sqlite3 *db)
{
    std::vector<SchemaObject> out;
    // The underscore is escaped because LIKE would otherwise take it for any character. Only the
    // table TBL_PERSON is left out; its triggers and indexes stay in the list, which
    // refuseTriggers() depends on.
    Stmt stmt = prepare(db, "SELECT type, name, tbl_name FROM sqlite_schema "
                            "WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                            "AND NOT (type = 'table' AND name = 'TBL_PERSON' COLLATE NOCASE) "
                            // the sync's own tables (tools/sync_state.h)
                            "AND NOT (type = 'table' AND name IN ('TBL_SYNC_STATE', "
                            "'TBL_SYNC_SETTINGS')) "
                            "ORDER BY rowid");
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        const auto text = [&](int c) {
            // SQLite returns a null pointer for NULL, from which a std::string must not be built.
            const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), c));
            return std::string(p ? p : "");
        };
        out.push_back({text(0), text(1), text(2)});
    }
    return out;
}

std::string describe(const SchemaObject &o)
{
    std::string text = o.type + " " + o.name;
    if ((o.type == "trigger" || o.type == "index") && !o.table.empty())
        text += " on " + o.table;
    return text;
}

void refuseTriggers(sqlite3 *db, const std::string &path)
{
    std::string names;
    // SQLite ignores the case of table names, so the trigger's table is compared the same way.
    for (const SchemaObject &o : extraObjects(db))
        if (o.type == "trigger" && strcasecmp(o.table.c_str(), "TBL_PERSON") == 0)
            names += (names.empty() ? "" : ", ") + o.name;
    if (!names.empty())
        throw Failure(path + ": the table TBL_PERSON has a trigger (" + names +
                      ") that another program added; it would run on every record written and "
                      "could change or delete other records. Nothing was written; remove the "
                      "trigger first, or write into a new phone book");
}

} // namespace tool
