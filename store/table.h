#pragma once

// The in-memory copy of TBL_PERSON: one contiguous UTF-8 buffer, per row the key, where the
// row's texts start and where each of its five fields ends, and a byte of Null and deleted
// flags. Rows are never removed from these arrays, so a row index names a record for the
// whole life of the record set (bookmarks are row indices).

#include "common/vocabulary.h"

#include <sqlite3.h>

#include <QString>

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

// A growable byte buffer (realloc keeps large copies cheap).
class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer() { std::free(m_data); }
    ByteBuffer(const ByteBuffer &) = delete;
    ByteBuffer &operator=(const ByteBuffer &) = delete;
    ByteBuffer(ByteBuffer &&o) noexcept : m_data(o.m_data), m_size(o.m_size), m_cap(o.m_cap)
    {
        o.m_data = nullptr;
        o.m_size = o.m_cap = 0;
    }
    ByteBuffer &operator=(ByteBuffer &&o) noexcept;

    char *data() { return m_data; }
    const char *data() const { return m_data; }
    std::size_t size() const { return m_size; }
    void reserve(std::size_t cap);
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
    char *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_cap = 0;
};

using Fields = std::optional<std::string_view>[Columns];

struct Table {
    ByteBuffer text;
    std::vector<std::int32_t> key;
    std::vector<std::uint32_t> base; // start of the row's first field in `text`
    std::vector<std::uint32_t> ends; // Columns per row: end of each field in `text`
    std::vector<std::uint8_t> flags; // bit c: field c is Null; DeletedFlag

    std::uint32_t rows() const { return std::uint32_t(key.size()); }
    bool deleted(std::uint32_t row) const { return flags[row] & DeletedFlag; }
    bool isNull(std::uint32_t row, int c) const { return flags[row] & (1u << c); }
    std::string_view field(std::uint32_t row, int c) const
    {
        const std::uint32_t *e = &ends[std::size_t(row) * Columns];
        const std::uint32_t start = c == 0 ? base[row] : e[c - 1];
        if (e[c] == start)
            return {};
        return {text.data() + start, e[c] - start};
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
    void shrink();
};

// Reads the whole table through `db` (ordered by key, the order of entry). Throws
// store::Error; never returns a partial table.
Table loadTable(sqlite3 *db, const QString &path);

// Appends the case folding of UTF-8 `in` to `out` (the same as QString::toCaseFolded for
// valid UTF-8; invalid bytes are copied as they are).
void foldUtf8(std::string_view in, ByteBuffer &out);
std::string foldUtf8(std::string_view in);

// A case-folded copy of one column, for contains-searches: the folded texts of all rows,
// each followed by a zero byte, so that one memmem runs over the whole column.
class FoldedColumn {
public:
    FoldedColumn(const Table &t, int column);
    // A row's text changed, or a row was added (row == number of rows known so far).
    void update(const Table &t, std::uint32_t row);
    void erase(std::uint32_t row);
    // Sets match[row] = 1 for every row whose folded text contains `needle` (folded).
    void search(std::string_view needle, std::vector<std::uint8_t> &match) const;

private:
    struct Segment {
        std::uint32_t offset;
        std::uint32_t length;
    };
    Segment segmentOf(std::uint32_t row) const;
    std::uint32_t rowAt(std::uint32_t offset) const;

    int m_column;
    ByteBuffer m_text;
    std::vector<std::uint32_t> m_start; // initial rows: row i at [m_start[i], m_start[i+1])
    std::uint32_t m_initialRows = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_moved; // (offset, row), by offset
    std::unordered_map<std::uint32_t, Segment> m_current;         // rows changed since
    std::uint32_t m_rows = 0;                                     // rows known
};

// The rows of `order` arranged ascending by `column` under the system locale's collation,
// ignoring case, keeping accents; Null and empty first; ties in row order.
void sortByCollation(const Table &t, int column, std::vector<std::uint32_t> &order);

} // namespace store::detail
