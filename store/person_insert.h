#pragma once

// The one way a person is added to TBL_PERSON by a statement of its own (the tool, the
// samples): the five texts bound as the program stores them, an empty text as Null.

#include "common/vocabulary.h"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace store {

// TXT0 … TXT4 of one person; an absent text is Null.
using PersonTexts = std::array<std::optional<std::string_view>, vocab::TextColumnCount>;

// The texts as ?1 … ?5 and, with `withKey`, the key as ?6.
inline constexpr const char *personInsertSql(bool withKey)
{
    return withKey ? "INSERT INTO TBL_PERSON(TXT0, TXT1, TXT2, TXT3, TXT4, TBL_PERSON_ID) "
                     "VALUES(?1, ?2, ?3, ?4, ?5, ?6)"
                   : "INSERT INTO TBL_PERSON(TXT0, TXT1, TXT2, TXT3, TXT4) "
                     "VALUES(?1, ?2, ?3, ?4, ?5)";
}

// Binds the texts as ?1 … ?5 (also of an UPDATE): an absent or empty text as Null. The
// texts must live until the statement has run.
inline void bindPersonTexts(sqlite3_stmt *st, const PersonTexts &texts)
{
    for (int i = 0; i < vocab::TextColumnCount; ++i) {
        const std::optional<std::string_view> &t = texts[std::size_t(i)];
        if (t && !t->empty())
            sqlite3_bind_text(st, i + 1, t->data(), static_cast<int>(t->size()), SQLITE_STATIC);
        else
            sqlite3_bind_null(st, i + 1);
    }
}

// Adds one person with a statement of personInsertSql(): binds the texts (and `key` as ?6
// when the statement has it), runs it and resets it. SQLite's result: SQLITE_DONE when added.
inline int insertPerson(sqlite3_stmt *st, const PersonTexts &texts, std::int64_t key = 0)
{
    bindPersonTexts(st, texts);
    if (sqlite3_bind_parameter_count(st) > vocab::TextColumnCount)
        sqlite3_bind_int64(st, vocab::TextColumnCount + 1, key);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc;
}

} // namespace store
