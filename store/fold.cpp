/*
 * Keeps one column of a table as case-folded text that can be searched for substrings. The folded
 * texts lie end to end in one buffer with a zero byte after each, so one memmem scan covers them
 * and a hit's offset is turned back into a row. The constructor lays out the initial area in row
 * order, where counting zeros gives the row. A changed row is blanked in place and its new text
 * goes to the end; m_moved then leads from offset to row, and m_current from row to segment.
 * Matching is bytewise, so a needle must already be folded the same way.
 */
#include "store/table.h"

#include "common/utf8.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <cstring>

namespace store::detail {

namespace {

// Folds the ASCII letters without a decoder call: 'A' (65) becomes 97, 'a'; other values map to
// themselves.
constexpr std::array<char, 128> asciiFold = [] {
    std::array<char, 128> a{};
    for (int i = 0; i < 128; ++i)
        a[i] = char(i >= 'A' && i <= 'Z' ? i + 32 : i);
    return a;
}();

// The zero bytes among p[0, n), eight at a time: a byte's high bit is set in `t` exactly
// when the byte is zero (its low seven bits plus 0x7f carry into the high bit unless all
// are zero, and no carry crosses into the next byte).
std::uint32_t zeroBytes(const char *p, std::size_t n)
{
    constexpr std::uint64_t Low7 = 0x7f7f7f7f7f7f7f7full;
    std::uint32_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x;
        std::memcpy(&x, p + i, 8);
        // For a byte 0x00 the sum is 0x7f, so the inverted result is 0x80 and counts once; for
        // 0x01 the sum is 0x80 and the result is 0.
        const std::uint64_t t = ~(((x & Low7) + Low7) | x | Low7);
        count += std::uint32_t(__builtin_popcountll(t));
    }
    for (; i < n; ++i)
        count += p[i] == '\0' ? 1 : 0;
    return count;
}

} // namespace

// Appends to `out` and leaves what it already holds, which lets FoldedColumn fold straight into
// its buffer. Folding goes one code point to one code point.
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
        // A byte that does not decode is copied unchanged and skipped alone, so malformed text is
        // kept and the loop still advances.
        if (n == 0) {
            out.push(char(*p));
            ++p;
            continue;
        }
        const char32_t f = QChar::toCaseFolded(cp);
        if (f == cp) {
            out.append(reinterpret_cast<const char *>(p), std::size_t(n));
        } else {
            // The folded form may need a different number of bytes: the Kelvin sign U+212A takes
            // three, its folding 'k' one. The input therefore advances by `n`, not by `len`.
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

// Gives each row exactly one zero byte in the initial area, even a deleted or Null one, since
// initialRowAt and segmentOf derive row numbers from those zeros.
FoldedColumn::FoldedColumn(const Table &t, int column) : m_column(column)
{
    const std::uint32_t rows = t.rows();
    std::size_t bytes = rows;
    for (std::uint32_t r = 0; r < rows; ++r)
        bytes += t.field(r, column).size();
    m_text.reserve(bytes + 16);
    m_block.reserve(rows / BlockRows + 1);
    std::vector<std::uint32_t> withZero; // rows whose folded text holds a zero byte
    for (std::uint32_t r = 0; r < rows; ++r) {
        if (r % BlockRows == 0)
            m_block.push_back(std::uint32_t(m_text.size()));
        if (!t.deleted(r) && !t.isNull(r, column)) {
            const std::size_t from = m_text.size();
            foldUtf8(t.field(r, column), m_text);
            // A zero inside a text would count as an extra row. Such a row keeps an empty slot
            // here, and its text is appended after the initial area.
            if (std::memchr(m_text.data() + from, 0, m_text.size() - from)) {
                m_text.truncate(from);
                withZero.push_back(r);
            }
        }
        m_text.push('\0');
    }
    m_initialRows = rows;
    // Has to be taken before the appends below: offsets under it are resolved by counting zeros,
    // those from it on through m_moved.
    m_initialEnd = std::uint32_t(m_text.size());
    m_rows = rows;
    for (const std::uint32_t r : withZero)
        append(t, r);
    m_text.shrink();
}

// Finds the row holding `offset`, which must lie in the initial area. `row` and `start` carry the
// last position between calls, so only the zeros since then are counted, or those since the
// block's start when that is nearer. For "ab", "cd", "" and "ef" the buffer has zeros at 2, 5 and
// 6; offset 7 counted from row 0 passes three zeros, giving row 3 with start 7.
std::uint32_t FoldedColumn::initialRowAt(std::uint32_t offset, std::uint32_t &row,
                                         std::uint32_t &start) const
{
    const auto block =
        std::size_t(std::upper_bound(m_block.begin(), m_block.end(), offset) - m_block.begin() - 1);
    if (row / BlockRows < block || start > offset) {
        row = std::uint32_t(block) * BlockRows;
        start = m_block[block];
    }
    const char *p = m_text.data();
    if (const std::uint32_t zeros = zeroBytes(p + start, offset - start)) {
        row += zeros;
        const auto *last = static_cast<const char *>(memrchr(p + start, 0, offset - start));
        start = std::uint32_t(last - p) + 1;
    }
    return row;
}

// Takes the last entry that starts at or before `offset`. This needs m_moved sorted by offset,
// which holds because append only adds at the buffer's end, and an offset not below m_initialEnd.
std::uint32_t FoldedColumn::movedRowAt(std::uint32_t offset) const
{
    auto it = std::upper_bound(m_moved.begin(), m_moved.end(), offset,
                               [](std::uint32_t o, const auto &e) { return o < e.first; });
    return (it - 1)->second;
}

// An entry in m_current overrides the initial slot. Otherwise the walk starts at the row's block
// and steps over the texts before it with strlen, which works because initial texts hold no zero
// of their own.
FoldedColumn::Segment FoldedColumn::segmentOf(std::uint32_t row) const
{
    if (auto it = m_current.find(row); it != m_current.end())
        return it->second;
    if (row >= m_initialRows)
        return {0, 0};
    const char *p = m_text.data();
    std::uint32_t at = m_block[row / BlockRows];
    for (std::uint32_t r = row / BlockRows * BlockRows; r < row; ++r)
        at += std::uint32_t(std::strlen(p + at)) + 1;
    return {at, std::uint32_t(std::strlen(p + at))};
}

void FoldedColumn::erase(std::uint32_t row)
{
    const Segment s = segmentOf(row);
    // Overwrites the text but keeps its length and its separator, so other offsets and the zero
    // count stay right. 0xff does not occur in valid UTF-8, so a well-formed needle cannot match
    // here.
    if (s.length)
        std::memset(m_text.data() + s.offset, 0xff, s.length);
    m_current[row] = {0, 0};
}

// Does not blank the row's earlier text; update calls erase first, while m_current still leads to
// the old segment.
void FoldedColumn::append(const Table &t, std::uint32_t row)
{
    const std::uint32_t offset = std::uint32_t(m_text.size());
    foldUtf8(t.field(row, m_column), m_text);
    const std::uint32_t length = std::uint32_t(m_text.size()) - offset;
    m_text.push('\0');
    m_moved.emplace_back(offset, row);
    m_current[row] = {offset, length};
}

void FoldedColumn::update(const Table &t, std::uint32_t row)
{
    if (row >= m_rows)
        m_rows = row + 1;
    erase(row);
    if (t.deleted(row) || t.isNull(row, m_column))
        return;
    append(t, row);
}

// Only sets entries to 1 and clears none; `match` needs an element for each row. An empty needle
// marks nothing.
void FoldedColumn::search(std::string_view needle, std::vector<std::uint8_t> &match) const
{
    if (needle.empty())
        return;
    const char *data = m_text.data();
    if (!data)
        return;
    if (needle.find('\0') != std::string_view::npos) {
        // A zero byte can cross the separators: look at each row alone, the initial ones in
        // one walk.
        const auto has = [&](Segment s) {
            return std::string_view(data + s.offset, s.length).find(needle) !=
                   std::string_view::npos;
        };
        std::uint32_t at = 0;
        for (std::uint32_t r = 0; r < m_initialRows; ++r) {
            const auto length = std::uint32_t(std::strlen(data + at));
            if (!m_current.count(r) && has({at, length}))
                match[r] = 1;
            at += length + 1;
        }
        // These segments carry their recorded length, because strlen would stop at a zero byte
        // inside the text.
        for (const auto &[r, s] : m_current)
            if (has(s))
                match[r] = 1;
        return;
    }
    const char *h = data;
    const char *end = data + m_text.size();
    std::uint32_t row = 0, start = 0; // the last initial row found, and where it starts
    while (h < end) {
        const void *hit = memmem(h, std::size_t(end - h), needle.data(), needle.size());
        if (!hit)
            break;
        const auto offset = std::uint32_t(static_cast<const char *>(hit) - data);
        if (offset < m_initialEnd) {
            match[initialRowAt(offset, row, start)] = 1;
        } else {
            match[movedRowAt(offset)] = 1;
        }
        // Go on after this row's text (its zero separator).
        const void *zero = std::memchr(hit, 0, std::size_t(end - static_cast<const char *>(hit)));
        // One hit per row is enough, so the rest of the text is skipped. With "anna" and "hanna",
        // "nn" hits at 1, the scan resumes at 5 as row 1, and the next hit at 7 has no zeros
        // between.
        h = zero ? static_cast<const char *>(zero) + 1 : end;
        if (offset < m_initialEnd && zero) {
            ++row;
            start = std::uint32_t(h - data);
        }
    }
}

} // namespace store::detail
