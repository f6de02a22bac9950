#pragma once

#include "common/vocabulary.h"

#include <QString>

struct sqlite3;

namespace store::schema {

using vocab::KeyColumn;
using vocab::TableName;
using vocab::TextColumnCount;
using vocab::textColumnName;

// The one definition of the table, used by the tool that creates databases and by the checks
// that the program and the tool make before they trust a file.
inline constexpr char CreateTable[] = "CREATE TABLE TBL_PERSON("
                                      "TBL_PERSON_ID INTEGER PRIMARY KEY AUTOINCREMENT, "
                                      "TXT0 TEXT, TXT1 TEXT, TXT2 TEXT, TXT3 TEXT, TXT4 TEXT)";

// Throws store::Error when the open database has no TBL_PERSON, or one without an integer
// primary key TBL_PERSON_ID and the five text columns. Reads only; `path` goes into the text.
void verify(sqlite3 *db, const QString &path);

} // namespace store::schema
