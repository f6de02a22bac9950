// The CSV reader on any bytes: it reads them or fails with tool::FormatError, and what it read,
// written as our own CSV and read again, is the same. Then the same bytes after our own header
// line, against a small reader of its own here (a list of fields by RFC 4180): the tool must
// refuse exactly what that reader finds malformed and read exactly its fields otherwise.

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_records.h"
#include "tools/formats/csv.h"
#include "tools/formats/error.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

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

// Our own CSV, read here without the tool: UTF-8 without NUL; records end at CR LF, LF or CR
// outside quotes; a line with nothing on it is no record; a field is quoted ("" for a quote,
// then a comma or the end of the record) or runs to the next comma or line end; a trailing
// comma at the very end is one more field. Each record has the header's five fields (empty
// ones beyond them dropped); an empty field is Null. Nothing when the text is malformed.
std::optional<std::vector<fuzz::Row>> ownCsv(std::string_view text)
{
    const QByteArray bytes(text.data(), qsizetype(text.size()));
    if (bytes.contains('\0') || QString::fromUtf8(bytes).toUtf8() != bytes)
        return std::nullopt;
    std::vector<std::vector<std::string>> records;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (text[i] == '\r' || text[i] == '\n') { // a blank line
            i += text.substr(i, 2) == "\r\n" ? 2 : 1;
            continue;
        }
        std::vector<std::string> fields;
        for (;;) {
            std::string field;
            if (i < n && text[i] == '"') {
                ++i;
                for (;;) {
                    if (i >= n)
                        return std::nullopt; // never closed
                    if (text[i] == '"' && i + 1 < n && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                    } else if (text[i] == '"') {
                        ++i;
                        break;
                    } else {
                        field += text[i++];
                    }
                }
                if (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n')
                    return std::nullopt; // text after the closing quote
            } else {
                while (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n')
                    field += text[i++];
            }
            fields.push_back(field);
            if (i < n && text[i] == ',') {
                ++i;
                if (i == n)
                    fields.emplace_back();
                if (i < n)
                    continue;
            }
            break;
        }
        if (i < n) // the record's line end
            i += text.substr(i, 2) == "\r\n" ? 2 : 1;
        records.push_back(fields);
    }
    std::vector<fuzz::Row> rows;
    for (std::size_t r = 1; r < records.size(); ++r) { // the first is the header
        auto &fields = records[r];
        while (fields.size() > 5 && fields.back().empty())
            fields.pop_back();
        if (fields.size() != 5)
            return std::nullopt;
        fuzz::Row row;
        for (std::size_t c = 0; c < 5; ++c)
            if (!fields[c].empty())
                row[c] = fields[c];
        rows.push_back(row);
    }
    return rows;
}

// The tool's reading of our own header line and `body`, against ownCsv.
void compareWithOwnReader(std::string_view body)
{
    std::string text;
    tool::csv::appendHeader(text);
    text.append(body);
    const auto expected = ownCsv(text);
    std::vector<std::string> ignored;
    std::optional<std::vector<fuzz::Row>> read;
    try {
        read = readAll(text, true, ignored);
    } catch (const tool::FormatError &) {
    }
    FUZZ_CHECK(expected.has_value() == read.has_value(),
               expected ? "the tool refused CSV the field list reads"
                        : "the tool read CSV the field list finds malformed");
    FUZZ_CHECK(!expected || *expected == *read, "the tool and the field list read other fields");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    compareWithOwnReader(input);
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
