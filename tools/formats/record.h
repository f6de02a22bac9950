#pragma once

#include "common/vocabulary.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tool {

// One person as read from a file: the five text columns TXT0 … TXT4 in UTF-8, each Null
// when `null` is set. Readers reuse one Record, so the strings keep their buffers.
// `line` is where the record starts in the input, `card` its card number (vCard only).
struct Record {
    std::string txt[vocab::TextColumnCount];
    bool null[vocab::TextColumnCount] = {true, true, true, true, true};
    std::size_t line = 0;
    std::size_t card = 0;
    std::string uid; // vCard: the card's UID ("" when it has none)

    void clear()
    {
        uid.clear();
        for (int i = 0; i < vocab::TextColumnCount; ++i) {
            txt[i].clear();
            null[i] = true;
        }
    }
    // Stores a value; empty becomes Null, as the program stores it.
    void set(int column, std::string_view value)
    {
        txt[column].assign(value);
        null[column] = value.empty();
    }
};

// Receives each record read from a file, in file order; `consumed` is the number of input
// bytes read so far (for progress).
using RecordSink = std::function<void(Record &, std::size_t consumed)>;

// How a reader treats what it cannot read, and what it tells about it.
struct ReadOptions {
    // Refuse the file at the first line that cannot be read (else: skip it with a warning).
    bool strict = false;
    // CSV: the field separator; 0 to take the one the header line uses (comma, semicolon, tab).
    char separator = 0;
    // vCard: the encoding of values that name no CHARSET and are not UTF-8 ("" = none), and
    // whether it holds for every such value (given by the user) rather than only those.
    std::string valueCharset;
    bool valueCharsetForced = false;
    // The whole text is known to be valid UTF-8 without NUL (values taken as they are need
    // no check of their own).
    bool validUtf8 = false;
    // Receives each warning ("card 3, line 12: …"), when a line or a card is skipped.
    std::function<void(const std::string &)> warn;
};

// What a reader left out or moved, for the summary of an import.
struct ReadCounts {
    std::uint64_t emptySkipped = 0;    // records without any text
    std::uint64_t moved = 0;           // values put into the Description
    std::uint64_t warnings = 0;        // lines or cards skipped with a warning
    std::uint64_t valuesInCharset = 0; // vCard values read in ReadOptions::valueCharset
};

} // namespace tool
