// The find filter on any bytes. The first line is a filter criterion: when it parses, the
// same column and text written back as a criterion parse again to the same. Its text (or,
// when it does not parse, the whole line) is then searched for in a table made of the other
// lines, some of them given as later edits and deletions of earlier rows: the folded column
// must match exactly the rows whose case-folded text contains the case-folded needle, rows of
// invalid UTF-8 included (their invalid bytes stand for themselves). The reference folds with
// ICU's tables, one code point at a time (u_foldCase): the search ignores letter case as
// simple case folding has it, so "ß" is found as "ß" and not as "ss" (the store's
// recordset tests pin that down); the code folds with Qt's tables.

#include "fuzz/fuzz_check.h"
#include "store/criteria.h"
#include "store/table.h"

#include <QString>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace store::detail;

namespace {

std::vector<std::string_view> splitLines(std::string_view s)
{
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    for (;;) {
        const std::size_t nl = s.find('\n', at);
        lines.push_back(s.substr(at, nl == std::string_view::npos ? s.npos : nl - at));
        if (nl == std::string_view::npos)
            return lines;
        at = nl + 1;
    }
}

// The text with every valid UTF-8 sequence folded by ICU; any other byte kept as it is.
std::string icuFold(std::string_view s)
{
    const auto *p = reinterpret_cast<const std::uint8_t *>(s.data());
    const auto n = std::int32_t(s.size());
    std::string out;
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) {
            out.append(s.substr(std::size_t(start), std::size_t(i - start)));
            continue;
        }
        std::uint8_t bytes[U8_MAX_LENGTH];
        std::int32_t len = 0;
        U8_APPEND_UNSAFE(bytes, len, u_foldCase(c, U_FOLD_CASE_DEFAULT));
        out.append(reinterpret_cast<const char *>(bytes), std::size_t(len));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 4096)
        return 0;
    const auto lines = splitLines(std::string_view(reinterpret_cast<const char *>(data), size));
    const QString criterion = QString::fromUtf8(lines[0].data(), qsizetype(lines[0].size()));

    int column = 0;
    QString needle = criterion;
    if (const auto parsed = parseFilter(criterion)) {
        FUZZ_CHECK(parsed->column >= 0 && parsed->column < Columns, "column out of range");
        QString text = parsed->text;
        const QString again = QStringLiteral("TXT%1 LIKE '%%2%'")
                                  .arg(parsed->column)
                                  .arg(text.replace(u'\'', QStringLiteral("''")));
        const auto reparsed = parseFilter(again);
        FUZZ_CHECK(reparsed && reparsed->column == parsed->column && reparsed->text == parsed->text,
                   "a criterion written from a parsed one parses differently");
        column = parsed->column;
        needle = parsed->text;
    }

    // Rows: the first half of the other lines as they are; each later line replaces the
    // text of an earlier row, or deletes it when the line is empty.
    Table t;
    const std::size_t rows = (lines.size() - 1 + 1) / 2;
    Fields f;
    auto fieldsOf = [&](std::string_view text) -> const Fields & {
        f[column] = text;
        f[(column + 1) % Columns] = std::string_view("x");
        return f;
    };
    for (std::size_t i = 1; i <= rows && i < lines.size(); ++i)
        t.appendRow(std::int32_t(i), fieldsOf(lines[i]));
    FoldedColumn folded(t, column);
    for (std::size_t i = rows + 1; i < lines.size() && t.rows() > 0; ++i) {
        const std::uint32_t row = std::uint32_t(i * 2654435761u % t.rows());
        if (lines[i].empty())
            t.flags[row] |= DeletedFlag;
        else
            t.replaceRow(row, fieldsOf(lines[i]));
        folded.update(t, row);
    }

    const std::string foldedNeedle = foldUtf8(needle.toUtf8().toStdString());
    if (foldedNeedle.empty())
        return 0;
    std::vector<std::uint8_t> match(t.rows(), 0);
    folded.search(foldedNeedle, match);
    const std::string reference = icuFold(needle.toUtf8().toStdString());
    FUZZ_CHECK(reference == foldedNeedle, "the needle folds otherwise than with ICU's tables");
    for (std::uint32_t r = 0; r < t.rows(); ++r) {
        const std::string_view text = t.field(r, column);
        if (t.deleted(r)) {
            FUZZ_CHECK(!match[r], "a deleted row matches");
            continue;
        }
        const bool expected = icuFold(text).find(reference) != std::string::npos;
        FUZZ_CHECK(bool(match[r]) == expected, "the folded search and ICU's folding disagree");
    }
    return 0;
}
