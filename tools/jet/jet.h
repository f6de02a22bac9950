#pragma once

#include "common/vocabulary.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Reading the person table of an old Access/Jet file with libmdb. The reading runs in a
// child process under a time limit, so a damaged or hostile file can neither hang nor crash
// the tool.
namespace tool::jet {

struct Row {
    std::int64_t key;
    std::optional<std::string> txt[vocab::TextColumnCount]; // UTF-8; nullopt for Null
};

struct Table {
    std::vector<Row> rows;          // in the file's order
    std::vector<std::string> notes; // remarks for the user (e.g. fewer than five text columns)
};

// Reads `table` of the Jet file at `path`: with `byName`, the key TBL_PERSON_ID and the
// columns TXT0 … TXT4; otherwise the table's AutoNumber key and its first five text columns.
// Throws tool::Failure with a clear text, also when the reader takes longer than
// `timeLimitSeconds` or dies.
Table read(const std::string &path, const std::string &table, bool byName, int timeLimitSeconds);

} // namespace tool::jet
