// The vCard reader on any bytes: it reads them or fails with tool::FormatError, and what it read,
// written as vCard 4.0 and read again, is the same.

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_records.h"
#include "tools/formats/error.h"
#include "tools/formats/vcard.h"

#include <cstddef>
#include <cstdint>

namespace {

// Lenient as import is by default (cards it cannot read skipped with a warning), or strict.
std::vector<fuzz::Row> readAll(std::string_view data, bool strict)
{
    std::vector<fuzz::Row> rows;
    tool::ReadOptions options;
    options.strict = strict;
    options.warn = [](const std::string &) {};
    tool::ReadCounts counts;
    tool::vcard::read(
        data, "fuzz.vcf", [&](tool::Record &r, std::size_t) { rows.push_back(fuzz::rowOf(r)); },
        options, counts);
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<fuzz::Row> first;
    try {
        first = readAll(std::string_view(reinterpret_cast<const char *>(data), size), false);
    } catch (const tool::FormatError &) {
        return 0;
    }

    if (first.empty()) // nothing to write: an empty file is no vCard file
        return 0;
    std::string written;
    for (const auto &row : first) {
        std::string_view txt[5];
        bool null[5];
        for (std::size_t i = 0; i < 5; ++i) {
            null[i] = !row[i];
            if (row[i])
                txt[i] = *row[i];
        }
        tool::vcard::appendCard(written, txt, null);
    }
    std::vector<fuzz::Row> second;
    try {
        second = readAll(written, true);
    } catch (const tool::FormatError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        FUZZ_CHECK(false, "our own vCards of what was read are refused");
    }
    FUZZ_CHECK(second == first, "read, written and read again differs");
    return 0;
}
