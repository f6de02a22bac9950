#pragma once

// The only texts that the record set accepts as its Source, Filter, Sort and Find criteria.
// They are parsed here and never reach SQL.

#include <QString>

#include <cstdint>
#include <optional>

namespace store::detail {

// "SELECT * FROM TBL_PERSON", ignoring letter case and runs of blanks.
bool isTableSource(const QString &source);

struct Contains {
    int column; // 0..4
    QString text;
};
// "TXTi LIKE '%text%'" with every quote of the text doubled.
std::optional<Contains> parseFilter(const QString &criterion);

// "" (order of entry: 0) or "TXT0" / "TXT0 ASC" (1).
std::optional<int> parseSort(const QString &sort);

// "TBL_PERSON_ID = n" with n a 32-bit integer.
std::optional<std::int32_t> parseFind(const QString &criteria);

} // namespace store::detail
