#pragma once

#include <QString>

struct sqlite3;

namespace store::schema {

inline constexpr char TableName[] = "TBL_PERSON";
inline constexpr char KeyColumn[] = "TBL_PERSON_ID";
inline constexpr int TextColumnCount = 5;

// The one definition of the table, used by the tool that creates databases and by the checks
// that the program and the tool make before they trust a file.
inline constexpr char CreateTable[] = "CREATE TABLE TBL_PERSON("
                                      "TBL_PERSON_ID INTEGER PRIMARY KEY AUTOINCREMENT, "
                                      "TXT0 TEXT, TXT1 TEXT, TXT2 TEXT, TXT3 TEXT, TXT4 TEXT)";

// "TXT0" … "TXT4".
QString textColumnName(int index);

// Throws store::Error when the open database has no TBL_PERSON, or one without an integer
// primary key TBL_PERSON_ID and the five text columns. Reads only; `path` goes into the text.
void verify(sqlite3 *db, const QString &path);

} // namespace store::schema
