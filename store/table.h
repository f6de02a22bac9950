#pragma once

// The in-memory copy of TBL_PERSON: one contiguous UTF-8 buffer, per row the key, where the
// row's texts start and where each of its five fields ends, and a byte of Null and deleted
// flags. Rows are never removed from these arrays, so a row index names a record for the
// whole life of the record set (bookmarks are row indices).

#include "common/vocabulary.h"

#include <sqlite3.h>

#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace store::detail {

inline constexpr int Columns = vocab::TextColumnCount;
inline constexpr std::uint8_t DeletedFlag = 0x80;
inline constexpr std::uint8_t LongFlag = 0x40;

// A growable byte buffer. Small ones live on the heap; from 1 MiB on a buffer is a mapping
// of its own, which grows without a copy and whose pages go back to the system as soon as
// it shrinks or ends, whichever thread made it.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer() { release(); }
    ByteBuffer(const ByteBuffer &) = delete;
    ByteBuffer &operator=(const ByteBuffer &) = delete;
    ByteBuffer(ByteBuffer &&o) noexcept
        : m_data(o.m_data), m_size(o.m_size), m_cap(o.m_cap), m_mapped(o.m_mapped),
          m_borrowed(o.m_borrowed)
    {
        o.m_data = nullptr;
        o.m_size = o.m_cap = 0;
        o.m_mapped = o.m_borrowed = false;
    }
    // A buffer that writes into [p, p + cap) of another one's memory until it would pass its
    // end; then it takes memory of its own, with a copy of what it holds.
    static ByteBuffer window(char *p, std::size_t cap)
    {
        ByteBuffer b;
        b.m_data = p;
        b.m_cap = cap;
        b.m_borrowed = true;
        return b;
    }
    bool borrowed() const { return m_borrowed; }
    // Sets the size within the capacity; the bytes up to it are left as they are.
    void setSize(std::size_t size) { m_size = size < m_cap ? size : m_cap; }
    ByteBuffer &operator=(ByteBuffer &&o) noexcept;

    char *data() { return m_data; }
    const char *data() const { return m_data; }
    std::size_t size() const { return m_size; }
    void reserve(std::size_t cap);
    // Asks for the mapping's memory in large pages (fewer faults while it fills). Only for a
    // buffer that is filled from its start on: a large page is taken whole once touched.
    void preferLargePages();
    void append(const char *p, std::size_t n)
    {
        if (m_size + n > m_cap)
            grow(m_size + n);
        if (n)
            std::memcpy(m_data + m_size, p, n);
        m_size += n;
    }
    void push(char c)
    {
        if (m_size == m_cap)
            grow(m_size + 1);
        m_data[m_size++] = c;
    }
    void shrink();
    void clear() { m_size = 0; }
    void truncate(std::size_t size) { m_size = size < m_size ? size : m_size; }

private:
    void grow(std::size_t need);
    void release() noexcept;
    char *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_cap = 0;
    bool m_mapped = false;
    bool m_borrowed = false;
};

using Fields = std::optional<std::string_view>[Columns];

// The keys of the rows, kept as runs: a run starts at a row whose key is not the key of the
// row before plus one, so a table numbered without gaps holds one run whatever its size.
class Keys {
public:
    std::uint32_t size() const { return m_rows; }
    bool empty() const { return m_rows == 0; }
    std::int32_t operator[](std::uint32_t row) const
    {
        const auto it =
            std::upper_bound(m_runs.begin(), m_runs.end(), row,
                             [](std::uint32_t r, const Run &run) { return r < run.row; });
        const Run &run = *(it - 1);
        return std::int32_t(std::int64_t(run.key) + std::int64_t(row - run.row));
    }
    std::int32_t back() const { return m_last; }
    // True while every key is greater than the one of the row before.
    bool ascending() const { return m_ascending; }
    void push_back(std::int32_t key);
    // The row holding `key`, or -1.
    std::int64_t find(std::int32_t key) const;
    // The keys of `other` after these.
    void append(const Keys &other);
    void reserveOneMore()
    {
        if (m_runs.size() == m_runs.capacity())
            m_runs.reserve(m_runs.size() + m_runs.size() / 2 + 4);
    }
    void shrink() { m_runs.shrink_to_fit(); }
    std::size_t runs() const { return m_runs.size(); }

private:
    struct Run {
        std::uint32_t row; // the first row of the run
        std::int32_t key;  // its key; row + i has key + i
    };
    std::vector<Run> m_runs;
    std::uint32_t m_rows = 0;
    std::int32_t m_last = 0;
    bool m_ascending = true;
};

struct Table {
    ByteBuffer text;
    Keys key;
    std::vector<std::uint32_t> base; // start of the row's first field in `text`
    // Columns per row: the end of each field, counted from the row's start. A row of 64 KiB
    // or more (LongFlag) has zeros here and its ends in `longEnds`.
    std::vector<std::uint16_t> ends;
    std::vector<std::uint8_t> flags; // bit c: field c is Null; LongFlag; DeletedFlag
    struct LongRow {
        std::uint32_t row;
        std::array<std::uint32_t, Columns> ends;
    };
    std::vector<LongRow> longEnds; // by row

    std::uint32_t rows() const { return std::uint32_t(flags.size()); }
    bool deleted(std::uint32_t row) const { return flags[row] & DeletedFlag; }
    bool isNull(std::uint32_t row, int c) const { return flags[row] & (1u << c); }
    std::string_view field(std::uint32_t row, int c) const
    {
        std::uint32_t start, end;
        if (flags[row] & LongFlag) [[unlikely]] {
            const auto &e = longRow(row)->ends;
            start = c == 0 ? 0 : e[std::size_t(c - 1)];
            end = e[std::size_t(c)];
        } else {
            const std::uint16_t *e = &ends[std::size_t(row) * Columns];
            start = c == 0 ? 0 : e[c - 1];
            end = e[c];
        }
        if (end == start)
            return {};
        return {text.data() + base[row] + start, end - start};
    }
    std::optional<std::string_view> value(std::uint32_t row, int c) const
    {
        if (isNull(row, c))
            return std::nullopt;
        return field(row, c);
    }

    // Appends a row; returns false when the buffer would pass 4 GiB.
    bool appendRow(std::int32_t k, const Fields &f);
    // Gives an existing row new texts (written at the end of the buffer).
    bool replaceRow(std::uint32_t row, const Fields &f);
    // Room for one more row, so that appendRow allocates nothing but its text.
    void reserveOneMore();
    void shrink();

    const LongRow *longRow(std::uint32_t row) const
    {
        return &*std::lower_bound(longEnds.begin(), longEnds.end(), row,
                                  [](const LongRow &l, std::uint32_t r) { return l.row < r; });
    }

private:
    void setEnds(std::uint32_t row, const Fields &f, std::uint8_t &fl);
};

// Reads the whole table through `db` (ordered by key, the order of entry). Throws
// store::Error; never returns a partial table.
Table loadTable(sqlite3 *db, const QString &path);

// Appends the case folding of UTF-8 `in` to `out` (the same as QString::toCaseFolded for
// valid UTF-8; invalid bytes are copied as they are).
void foldUtf8(std::string_view in, ByteBuffer &out);
std::string foldUtf8(std::string_view in);

// A case-folded copy of one column, for contains-searches: the folded texts of all rows,
// each followed by a zero byte, so that one memmem runs over the whole column. A hit's row
// is found by counting the zero bytes from the nearest of a few known row starts. A needle
// is valid UTF-8 (folded), so it never holds the byte 0xFF that covers an erased text.
class FoldedColumn {
public:
    FoldedColumn(const Table &t, int column);
    // A row's text changed, or a row was added (row == number of rows known so far).
    void update(const Table &t, std::uint32_t row);
    void erase(std::uint32_t row);
    // Sets match[row] = 1 for every row whose folded text contains `needle` (folded).
    void search(std::string_view needle, std::vector<std::uint8_t> &match) const;
    std::size_t bytes() const { return m_text.size() + m_block.size() * 4; }

private:
    struct Segment {
        std::uint32_t offset;
        std::uint32_t length;
    };
    static constexpr std::uint32_t BlockRows = 64;
    Segment segmentOf(std::uint32_t row) const;
    // The initial row whose text or separator holds `offset`, counted on from a known
    // (row, start) before it; that pair becomes the row's own.
    std::uint32_t initialRowAt(std::uint32_t offset, std::uint32_t &row,
                               std::uint32_t &start) const;
    std::uint32_t movedRowAt(std::uint32_t offset) const;
    void append(const Table &t, std::uint32_t row);

    int m_column;
    ByteBuffer m_text;
    // The initial rows, one after another, each ended by a zero byte (a text that holds a
    // zero byte is moved beyond them); m_block[i] is where row i * BlockRows starts.
    std::vector<std::uint32_t> m_block;
    std::uint32_t m_initialRows = 0;
    std::uint32_t m_initialEnd = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_moved; // (offset, row), by offset
    std::unordered_map<std::uint32_t, Segment> m_current;         // rows moved since
    std::uint32_t m_rows = 0;                                     // rows known
};

// The ICU name of the collation that sorts by name: the system locale's, or the root
// collation ("") in the C locale, which has none of its own.
std::string collationLocale();

// The rows of `order` arranged ascending by `column` under the collation of `locale` (an ICU
// name), ignoring case, keeping accents; Null and empty first; ties in row order. Uses up to
// `threads` threads (0: as many as this process may use).
void sortByCollation(const Table &t, int column, std::vector<std::uint32_t> &order,
                     const std::string &locale = collationLocale(), unsigned threads = 0);

// Processors this thread may run on (taskset and cgroups included).
unsigned usableCores();

} // namespace store::detail
