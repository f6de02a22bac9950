// The find filter on any bytes. The first line is a filter criterion: when it parses, the
// same column and text written back as a criterion parse again to the same. Its text (or,
// when it does not parse, the whole line) is then searched for in a table made of the other
// lines, some of them given as later edits and deletions of earlier rows: the folded column
// must match exactly the rows whose case-folded text contains the case-folded needle.

#include "fuzz/fuzz_check.h"
#include "store/criteria.h"
#include "store/table.h"

#include <QString>

#include <cstddef>
#include <cstdint>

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

bool validUtf8(std::string_view s)
{
    const QByteArray back = QString::fromUtf8(s.data(), qsizetype(s.size())).toUtf8();
    return std::string_view(back.constData(), std::size_t(back.size())) == s;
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
    const QString reference = needle.toCaseFolded();
    for (std::uint32_t r = 0; r < t.rows(); ++r) {
        const std::string_view text = t.field(r, column);
        if (t.deleted(r)) {
            FUZZ_CHECK(!match[r], "a deleted row matches");
            continue;
        }
        if (!validUtf8(text))
            continue;
        const bool expected = QString::fromUtf8(text.data(), qsizetype(text.size()))
                                  .toCaseFolded()
                                  .contains(reference);
        FUZZ_CHECK(bool(match[r]) == expected, "the folded search and case folding disagree");
    }
    return 0;
}
