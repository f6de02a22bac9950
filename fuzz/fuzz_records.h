#pragma once

// Records as a reader hands them over, kept for comparing two reads of the same data.

#include "tools/formats/record.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace fuzz {

using Row = std::array<std::optional<std::string>, 5>;

inline Row rowOf(const tool::Record &r)
{
    Row row;
    for (int i = 0; i < 5; ++i)
        if (!r.null[i])
            row[std::size_t(i)] = r.txt[i];
    return row;
}

} // namespace fuzz
