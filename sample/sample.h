#pragma once

#include "common/vocabulary.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct sqlite3;

// Deterministic fictional persons for demos, tests and benchmarks.
namespace sample {

struct Person {
    std::optional<std::string> txt[vocab::TextColumnCount]; // UTF-8; nullopt is Null
};

// The same index always gives the same person: varied names (many with non-ASCII letters),
// some Null fields, multi-line addresses.
Person person(std::uint64_t index);

// Appends persons 0 .. count-1 to TBL_PERSON of an open database in one transaction.
// `progress`, when set, is called now and then with the number written so far.
void append(sqlite3 *db, std::uint64_t count,
            const std::function<void(std::uint64_t)> &progress = {});

} // namespace sample
