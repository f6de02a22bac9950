// The CSV reader on any bytes: it reads them or fails with tool::FormatError, and what it read,
// written as our own CSV and read again, is the same.

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_records.h"
#include "tools/formats/csv.h"
#include "tools/formats/error.h"

#include <cstddef>
#include <cstdint>

namespace {

// Lenient as import is by default (lines it cannot read skipped with a warning), or strict.
std::vector<fuzz::Row> readAll(std::string_view data, bool strict,
                               std::vector<std::string> &ignored)
{
    std::vector<fuzz::Row> rows;
    tool::ReadOptions options;
    options.strict = strict;
    options.warn = [](const std::string &) {};
    tool::ReadCounts counts;
    tool::csv::read(
        data, "fuzz.csv", [&](tool::Record &r, std::size_t) { rows.push_back(fuzz::rowOf(r)); },
        ignored, options, counts);
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    std::vector<fuzz::Row> first;
    std::vector<std::string> ignored;
    try {
        first = readAll(input, false, ignored);
    } catch (const tool::FormatError &) {
        return 0;
    }

    // Our own CSV of what was read must read back strictly, the same.
    std::string written;
    tool::csv::appendHeader(written);
    for (const auto &row : first) {
        std::string_view txt[5];
        for (std::size_t i = 0; i < 5; ++i)
            if (row[i])
                txt[i] = *row[i];
        tool::csv::appendRow(written, txt);
    }
    std::vector<fuzz::Row> second;
    ignored.clear();
    try {
        second = readAll(written, true, ignored);
    } catch (const tool::FormatError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        FUZZ_CHECK(false, "our own CSV of what was read is refused");
    }
    FUZZ_CHECK(ignored.empty(), "our own header has columns that feed nothing");
    FUZZ_CHECK(second == first, "read, written and read again differs");
    return 0;
}
