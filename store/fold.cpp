/*
 * Case-folds UTF-8 text and keeps one table column as a single folded block that can be searched
 * for substrings in one pass. The constructor lays the rows end to end with a zero byte after
 * each; search finds a hit in the block and rowAt turns its offset back into a row. A changed row
 * is not rewritten in place: update blanks its old bytes and appends the new text, with m_current
 * and m_moved recording where it went. Needles must already be folded by foldUtf8, since search
 * compares raw bytes.
 */
#include "store/table.h"

#include "common/utf8.h"

#include <QChar>

#include <algorithm>
#include <array>

namespace store::detail {

namespace {

constexpr std::array<char, 128> asciiFold = [] {
    std::array<char, 128> a{};
    for (int i = 0; i < 128; ++i)
        a[i] = char(i >= 'A' && i <= 'Z' ? i + 32 : i);
    return a;
}();

} // namespace

void foldUtf8(std::string_view in, ByteBuffer &out)
{
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    const auto *end = p + in.size();
    out.reserve(out.size() + in.size());
    while (p < end) {
        if (*p < 0x80) {
            out.push(asciiFold[*p]);
            ++p;
            continue;
        }
        char32_t cp = 0;
        const int n = utf8::decode(p, end, cp);
        // A malformed sequence is copied one byte at a time, so the loop still advances and no
        // input is dropped.
        if (n == 0) {
            out.push(char(*p));
            ++p;
            continue;
        }
        const char32_t f = QChar::toCaseFolded(cp);
        if (f == cp) {
            out.append(reinterpret_cast<const char *>(p), std::size_t(n));
        } else {
            // The folded form may differ in length: the three-byte Kelvin sign becomes the single
            // byte of "k".
            char bytes[4];
            const int len = utf8::encode(f, bytes);
            for (int i = 0; i < len; ++i)
                out.push(bytes[i]);
        }
        p += n;
    }
}

std::string foldUtf8(std::string_view in)
{
    ByteBuffer b;
    foldUtf8(in, b);
    return std::string(b.data() ? b.data() : "", b.size());
}

FoldedColumn::FoldedColumn(const Table &t, int column) : m_column(column)
{
    const std::uint32_t rows = t.rows();
    std::size_t bytes = rows;
    for (std::uint32_t r = 0; r < rows; ++r)
        bytes += t.field(r, column).size();
    m_text.reserve(bytes + bytes / 16 + 16);
    m_start.reserve(std::size_t(rows) + 1);
    // For the values "Ab", Null and "C", m_text becomes a b 0 0 c 0 and m_start 0, 3, 4, 6. A Null
    // or deleted row still gets its separator, so m_start stays indexed by row; the closing 6
    // gives the last row its length.
    for (std::uint32_t r = 0; r < rows; ++r) {
        m_start.push_back(std::uint32_t(m_text.size()));
        if (!t.deleted(r) && !t.isNull(r, column))
            foldUtf8(t.field(r, column), m_text);
        m_text.push('\0');
    }
    m_start.push_back(std::uint32_t(m_text.size()));
    m_initialRows = rows;
    m_rows = rows;
}

FoldedColumn::Segment FoldedColumn::segmentOf(std::uint32_t row) const
{
    // Looked up first because a moved row's m_start entry still names its old, blanked place.
    if (auto it = m_current.find(row); it != m_current.end())
        return it->second;
    if (row < m_initialRows)
        return {m_start[row], m_start[row + 1] - m_start[row] - 1};
    return {0, 0};
}

std::uint32_t FoldedColumn::rowAt(std::uint32_t offset) const
{
    if (offset < m_start[m_initialRows]) {
        // The first start above the offset belongs to the next row: with starts 0, 3, 4, 6, offset
        // 4 stops at index 3 and gives row 2.
        auto it = std::upper_bound(m_start.begin(), m_start.begin() + m_initialRows + 1, offset);
        return std::uint32_t(it - m_start.begin() - 1);
    }
    // m_moved is in offset order by itself, because m_text only grows at its end.
    auto it = std::upper_bound(m_moved.begin(), m_moved.end(), offset,
                               [](std::uint32_t o, const auto &e) { return o < e.first; });
    return (it - 1)->second;
}

void FoldedColumn::erase(std::uint32_t row)
{
    const Segment s = segmentOf(row);
    // Zeros cannot match a needle without zero bytes, so the old text drops out of the search
    // while the other rows' offsets stay valid.
    if (s.length)
        std::memset(m_text.data() + s.offset, 0, s.length);
    m_current[row] = {0, 0};
}

void FoldedColumn::update(const Table &t, std::uint32_t row)
{
    if (row >= m_rows)
        m_rows = row + 1;
    erase(row);
    if (t.deleted(row) || t.isNull(row, m_column))
        return;
    const std::uint32_t offset = std::uint32_t(m_text.size());
    foldUtf8(t.field(row, m_column), m_text);
    const std::uint32_t length = std::uint32_t(m_text.size()) - offset;
    m_text.push('\0');
    m_moved.emplace_back(offset, row);
    m_current[row] = {offset, length};
}

void FoldedColumn::search(std::string_view needle, std::vector<std::uint8_t> &match) const
{
    // Marks nothing, so the caller must treat an empty needle itself.
    if (needle.empty())
        return;
    const char *data = m_text.data();
    if (!data)
        return;
    if (needle.find('\0') != std::string_view::npos) {
        // A zero byte can cross the separators: look at each row alone.
        for (std::uint32_t r = 0; r < m_rows; ++r) {
            const Segment s = segmentOf(r);
            if (std::string_view(data + s.offset, s.length).find(needle) != std::string_view::npos)
                match[r] = 1;
        }
        return;
    }
    const char *h = data;
    const char *end = data + m_text.size();
    while (h < end) {
        const void *hit = memmem(h, std::size_t(end - h), needle.data(), needle.size());
        if (!hit)
            break;
        const auto offset = std::uint32_t(static_cast<const char *>(hit) - data);
        const std::uint32_t row = rowAt(offset);
        match[row] = 1;
        // Go on after this row's segment (its zero separator).
        if (offset < m_start[m_initialRows])
            h = data + m_start[row + 1];
        else {
            const Segment s = segmentOf(row);
            h = data + s.offset + s.length + 1;
        }
    }
}

} // namespace store::detail
