// The CSV reader on any bytes: it reads them or fails with tool::Failure, and what it read,
// written as our own CSV and read again, is the same.

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_records.h"
#include "tools/cli.h"
#include "tools/csv.h"

#include <cstddef>
#include <cstdint>

namespace {

std::vector<fuzz::Row> readAll(std::string_view data, std::vector<std::string> &ignored)
{
    std::vector<fuzz::Row> rows;
    tool::csv::read(
        data, "fuzz.csv", [&](tool::Record &r, std::size_t) { rows.push_back(fuzz::rowOf(r)); },
        ignored);
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    std::vector<fuzz::Row> first;
    std::vector<std::string> ignored;
    try {
        first = readAll(input, ignored);
    } catch (const tool::Failure &) {
        return 0;
    }

    std::string written = "Full Name,Phone,EMail,Address,Description\r\n";
    for (const auto &row : first) {
        for (std::size_t i = 0; i < 5; ++i) {
            if (i)
                written += ',';
            if (row[i])
                tool::csv::appendField(written, *row[i]);
        }
        written += "\r\n";
    }
    std::vector<fuzz::Row> second;
    ignored.clear();
    try {
        second = readAll(written, ignored);
    } catch (const tool::Failure &e) {
        std::fprintf(stderr, "%s\n", e.what());
        FUZZ_CHECK(false, "our own CSV of what was read is refused");
    }
    FUZZ_CHECK(ignored.empty(), "our own header has columns that feed nothing");
    FUZZ_CHECK(second == first, "read, written and read again differs");
    return 0;
}
