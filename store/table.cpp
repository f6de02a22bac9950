#include "store/table.h"

#include "store/detail.h"

#include <limits>
#include <new>

namespace store::detail {

ByteBuffer &ByteBuffer::operator=(ByteBuffer &&o) noexcept
{
    if (this != &o) {
        std::free(m_data);
        m_data = o.m_data;
        m_size = o.m_size;
        m_cap = o.m_cap;
        o.m_data = nullptr;
        o.m_size = o.m_cap = 0;
    }
    return *this;
}

void ByteBuffer::reserve(std::size_t cap)
{
    if (cap <= m_cap)
        return;
    void *p = std::realloc(m_data, cap);
    if (!p)
        throw std::bad_alloc();
    m_data = static_cast<char *>(p);
    m_cap = cap;
}

void ByteBuffer::grow(std::size_t need)
{
    std::size_t cap = m_cap < 4096 ? 4096 : m_cap + m_cap / 2;
    if (cap < need)
        cap = need;
    reserve(cap);
}

void ByteBuffer::shrink()
{
    if (m_size == m_cap || m_size == 0)
        return;
    if (void *p = std::realloc(m_data, m_size)) {
        m_data = static_cast<char *>(p);
        m_cap = m_size;
    }
}

namespace {
constexpr std::size_t MaxText = std::numeric_limits<std::uint32_t>::max();

std::size_t bytesOf(const Fields &f)
{
    std::size_t n = 0;
    for (const auto &v : f)
        if (v)
            n += v->size();
    return n;
}
} // namespace

bool Table::appendRow(std::int32_t k, const Fields &f)
{
    if (text.size() + bytesOf(f) > MaxText)
        return false;
    key.push_back(k);
    base.push_back(std::uint32_t(text.size()));
    std::uint8_t fl = 0;
    for (int c = 0; c < Columns; ++c) {
        if (f[c])
            text.append(f[c]->data(), f[c]->size());
        else
            fl |= std::uint8_t(1u << c);
        ends.push_back(std::uint32_t(text.size()));
    }
    flags.push_back(fl);
    return true;
}

bool Table::replaceRow(std::uint32_t row, const Fields &f)
{
    if (text.size() + bytesOf(f) > MaxText)
        return false;
    base[row] = std::uint32_t(text.size());
    std::uint8_t fl = flags[row] & DeletedFlag;
    for (int c = 0; c < Columns; ++c) {
        if (f[c])
            text.append(f[c]->data(), f[c]->size());
        else
            fl |= std::uint8_t(1u << c);
        ends[std::size_t(row) * Columns + c] = std::uint32_t(text.size());
    }
    flags[row] = fl;
    return true;
}

void Table::shrink()
{
    text.shrink();
    key.shrink_to_fit();
    base.shrink_to_fit();
    ends.shrink_to_fit();
    flags.shrink_to_fit();
}

Table loadTable(sqlite3 *db, const QString &path)
{
    const QString op = QStringLiteral("open the phone book");
    Table t;

    // Size hints, both cheap: the greatest key (a b-tree descent) and the file size.
    {
        StmtPtr hint = prepare(db,
                               "SELECT (SELECT max(TBL_PERSON_ID) FROM TBL_PERSON), "
                               "(SELECT page_count * page_size FROM pragma_page_count(), "
                               "pragma_page_size())",
                               op, path);
        if (check(db, sqlite3_step(hint.get()), op, path) == SQLITE_ROW) {
            const sqlite3_int64 rows = sqlite3_column_int64(hint.get(), 0);
            const sqlite3_int64 bytes = sqlite3_column_int64(hint.get(), 1);
            if (rows > 0 && rows < (sqlite3_int64(1) << 24)) {
                t.key.reserve(std::size_t(rows));
                t.base.reserve(std::size_t(rows));
                t.ends.reserve(std::size_t(rows) * Columns);
                t.flags.reserve(std::size_t(rows));
            }
            if (bytes > 0 && std::uint64_t(bytes) < MaxText)
                t.text.reserve(std::size_t(bytes));
        }
    }

    StmtPtr st = prepare(db,
                         "SELECT TBL_PERSON_ID, TXT0, TXT1, TXT2, TXT3, TXT4 FROM TBL_PERSON "
                         "ORDER BY TBL_PERSON_ID",
                         op, path);
    sqlite3_stmt *s = st.get();
    for (;;) {
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            throwSqlite(db, rc, op, path);
        const sqlite3_int64 k = sqlite3_column_int64(s, 0);
        if (k < std::numeric_limits<std::int32_t>::min() ||
            k > std::numeric_limits<std::int32_t>::max())
            throw Error(errc::KeyOutOfRange,
                        describe(op, path,
                                 QStringLiteral("the key %1 of a row lies outside the 32-bit "
                                                "range that the program uses")
                                     .arg(k)));
        Fields f;
        for (int c = 0; c < Columns; ++c) {
            const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(s, c + 1));
            if (p)
                f[c] = std::string_view(p, std::size_t(sqlite3_column_bytes(s, c + 1)));
            else if (sqlite3_errcode(db) == SQLITE_NOMEM)
                throwSqlite(db, SQLITE_NOMEM, op, path);
        }
        if (!t.appendRow(std::int32_t(k), f))
            throw Error(
                errc::TooLarge,
                describe(op, path, QStringLiteral("the table holds more than 4 GiB of text")));
    }
    t.shrink();
    return t;
}

} // namespace store::detail
