#pragma once

#include "common/vocabulary.h"

#include <cstddef>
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

    void clear()
    {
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

} // namespace tool
