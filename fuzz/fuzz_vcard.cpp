// The vCard reader on any bytes: it reads them or fails with tool::FormatError, and what it read,
// written as vCard 4.0 and read again, is the same. Then the bytes as the values of cards
// (FN and NOTE) that the target writes itself, folded at places and with line ends the bytes
// choose, against a small reader of its own here (a list of unfolded lines): the tool must
// read exactly the values that list gives, and refuse (strictly) what it finds unreadable.

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_records.h"
#include "tools/formats/error.h"
#include "tools/formats/vcard.h"

#include <QString>
#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

// Lenient as import is by default (cards it cannot read skipped with a warning), or strict.
std::vector<fuzz::Row> readAll(std::string_view data, bool strict)
{
    std::vector<fuzz::Row> rows;
    tool::ReadOptions options;
    options.strict = strict;
    options.describeOthers = true;
    options.warn = [](const std::string &) {};
    tool::ReadCounts counts;
    tool::vcard::read(
        data, "fuzz.vcf", [&](tool::Record &r, std::size_t) { rows.push_back(fuzz::rowOf(r)); },
        options, counts);
    return rows;
}

// Cards of FN and NOTE lines (CHARSET=UTF-8) made of `input`: cards split at 0x02, a card's two values at
// 0x01, line breaks and NULs left out of the values (CR and LF), every value folded each
// `step` bytes, sometimes over an empty line; the line ends (LF, CR LF, CR, CR CR LF) and the
// version (3.0 or 4.0) chosen by the first byte.
std::string cardsOf(std::string_view input)
{
    const unsigned char choice = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
    if (!input.empty())
        input.remove_prefix(1);
    static const char *const ends[] = {"\r\n", "\n", "\r", "\r\r\n"};
    const std::string eol = ends[choice & 3];
    const char *version = (choice & 4) ? "3.0" : "4.0";
    const std::size_t step = 1 + (choice >> 3) % 23;
    const bool overBlank = choice & 0x80;
    std::string out;
    // The values name their charset: UTF-8 as they are, never an encoding guessed for bytes
    // that are not UTF-8.
    const auto folded = [&](const char *name, std::string_view value) {
        out += name;
        out += ";CHARSET=UTF-8:";
        std::size_t run = 0;
        for (const char c : value) {
            if (c == '\r' || c == '\n')
                continue;
            if (run == step) {
                out += eol;
                if (overBlank)
                    out += eol;
                out += (out.size() & 1) ? ' ' : '\t';
                run = 0;
            }
            out += c;
            ++run;
        }
        out += eol;
    };
    std::size_t at = 0;
    do {
        std::size_t end = input.find('\x02', at);
        const std::string_view card =
            input.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        const std::size_t split = card.find('\x01');
        out += "BEGIN:VCARD" + eol + "VERSION:" + version + eol;
        folded("FN", card.substr(0, split));
        folded("NOTE",
               split == std::string_view::npos ? std::string_view() : card.substr(split + 1));
        out += "END:VCARD" + eol;
        at = end == std::string_view::npos ? input.size() + 1 : end + 1;
    } while (at <= input.size());
    return out;
}

// The text's lines, unfolded: a line ends at LF, CR LF, CRs before an LF, or a lone CR; a
// line that begins with a blank continues the one before without that blank, also over empty
// lines between them; other lines of blanks only are left out.
std::vector<std::string> unfoldedLines(std::string_view text)
{
    std::vector<std::string> physical;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = text.find_first_of("\r\n", i);
        if (end == std::string_view::npos)
            end = text.size();
        physical.emplace_back(text.substr(i, end - i));
        std::size_t next = end;
        while (next < text.size() && text[next] == '\r')
            ++next;
        if (next < text.size() && text[next] == '\n')
            ++next;
        else if (end < text.size())
            next = end + 1; // a lone CR
        i = next;
    }
    std::vector<std::string> lines;
    bool open = false; // the last line may still be continued
    for (const std::string &p : physical) {
        if (p.empty())
            continue;
        if (open && (p[0] == ' ' || p[0] == '\t')) {
            lines.back() += p.substr(1);
            continue;
        }
        if (p.find_first_not_of(" \t") == std::string::npos) {
            open = false;
            continue;
        }
        lines.push_back(p);
        open = true;
    }
    return lines;
}

// A text value as vCard 3.0 and 4.0 escape it: \n (or \N) a line break, \\ \, \; \: and
// \" the character itself; any other backslash stays.
std::string unescaped(std::string_view v)
{
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            const char n = v[i + 1];
            if (n == 'n' || n == 'N') {
                out += '\n';
                ++i;
                continue;
            }
            if (n == '\\' || n == ',' || n == ';' || n == ':' || n == '"') {
                out += n;
                ++i;
                continue;
            }
        }
        out += v[i];
    }
    return out;
}

// UTF-8 without NUL (a byte-order mark at the start is text too).
bool utf8Text(std::string_view v)
{
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decode(QByteArrayView(v.data(), qsizetype(v.size())));
    return !decode.hasError() && v.find('\0') == std::string_view::npos &&
           text.toUtf8() == QByteArrayView(v.data(), qsizetype(v.size()));
}

// The records of the cards in `lines`: the first FN the full name, the first NOTE the
// description, empty values as Null, a card without any text no record. Nothing when a value
// is no UTF-8 text (or holds a NUL).
std::optional<std::vector<fuzz::Row>> recordsOf(const std::vector<std::string> &lines)
{
    std::vector<fuzz::Row> rows;
    fuzz::Row row;
    for (const std::string &line : lines) {
        if (line == "BEGIN:VCARD") {
            row = {};
        } else if (line == "END:VCARD") {
            if (row[0] || row[4])
                rows.push_back(row);
        } else if (line.rfind("FN;CHARSET=UTF-8:", 0) == 0 ||
                   line.rfind("NOTE;CHARSET=UTF-8:", 0) == 0) {
            const std::string value = line.substr(line.find(':') + 1);
            if (!utf8Text(value))
                return std::nullopt;
            auto &slot = row[line[0] == 'F' ? 0 : 4];
            if (!slot && !value.empty())
                slot = unescaped(value);
        }
    }
    return rows;
}

void compareWithOwnReader(std::string_view input)
{
    const std::string cards = cardsOf(input);
    const auto expected = recordsOf(unfoldedLines(cards));
    std::optional<std::vector<fuzz::Row>> read;
    try {
        read = readAll(cards, true);
    } catch (const tool::FormatError &) {
    }
    FUZZ_CHECK(expected.has_value() == read.has_value(),
               expected ? "the tool refused cards the line list reads"
                        : "the tool read cards with a value the line list cannot");
    FUZZ_CHECK(!expected || *expected == *read, "the tool and the line list read other values");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    compareWithOwnReader(std::string_view(reinterpret_cast<const char *>(data), size));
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
