#include "store/table.h"

#include "store/detail.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <sched.h>
#include <thread>
#include <vector>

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

namespace {

const QString &loadOp()
{
    static const QString op = QStringLiteral("open the phone book");
    return op;
}

// Processors this thread may run on (taskset and cgroups included).
unsigned usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return unsigned(CPU_COUNT(&set));
}

// A second, read-only connection to the open file, for a reading thread.
DbPtr openReader(sqlite3 *db, const QString &path)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(
        sqlite3_db_filename(db, "main"), &raw,
        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
    DbPtr reader(raw);
    if (rc != SQLITE_OK)
        throwSqlite(raw, rc, loadOp(), path);
    sqlite3_busy_timeout(reader.get(), 2000);
    // As the connection it reads beside: nothing in the file's schema runs as trusted.
    sqlite3_db_config(reader.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    return reader;
}

// Keys from `first` to `last` (the whole table when `whole`), in rising order; a key that
// does not rise, or lies outside the range, is a sign of a damaged file (a page copied over
// another).
struct KeyRange {
    sqlite3_int64 first = 0;
    sqlite3_int64 last = 0;
    bool whole = true;
};

void loadRange(sqlite3 *db, const QString &path, const KeyRange &range, Table &t)
{
    StmtPtr st = prepare(db,
                         range.whole ? "SELECT TBL_PERSON_ID, TXT0, TXT1, TXT2, TXT3, TXT4 FROM "
                                       "TBL_PERSON ORDER BY TBL_PERSON_ID"
                                     : "SELECT TBL_PERSON_ID, TXT0, TXT1, TXT2, TXT3, TXT4 FROM "
                                       "TBL_PERSON WHERE TBL_PERSON_ID BETWEEN ?1 AND ?2 "
                                       "ORDER BY TBL_PERSON_ID",
                         loadOp(), path);
    sqlite3_stmt *s = st.get();
    if (!range.whole) {
        sqlite3_bind_int64(s, 1, range.first);
        sqlite3_bind_int64(s, 2, range.last);
    }
    bool any = false;
    sqlite3_int64 previous = 0;
    for (;;) {
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            throwSqlite(db, rc, loadOp(), path);
        const sqlite3_int64 k = sqlite3_column_int64(s, 0);
        if (k < std::numeric_limits<std::int32_t>::min() ||
            k > std::numeric_limits<std::int32_t>::max())
            throw Error(errc::KeyOutOfRange,
                        describe(loadOp(), path,
                                 QStringLiteral("the key %1 of a row lies outside the 32-bit "
                                                "range that the program uses")
                                     .arg(k)));
        if ((any && k <= previous) || (!range.whole && (k < range.first || k > range.last)))
            // The advice is added on the way out (withCreateAdvice), not in this thread.
            throw Error(SQLITE_CORRUPT,
                        describe(loadOp(), path,
                                 QStringLiteral("the file is damaged: the record with the key %1 "
                                                "comes after the one with the key %2, so a part "
                                                "of the file was written over and records are "
                                                "doubled or lost")
                                     .arg(k)
                                     .arg(any ? previous : range.first - 1)));
        any = true;
        previous = k;
        Fields f;
        for (int c = 0; c < Columns; ++c) {
            const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(s, c + 1));
            if (p)
                f[c] = std::string_view(p, std::size_t(sqlite3_column_bytes(s, c + 1)));
            else if (sqlite3_errcode(db) == SQLITE_NOMEM)
                throwSqlite(db, SQLITE_NOMEM, loadOp(), path);
        }
        if (!t.appendRow(std::int32_t(k), f))
            throw Error(errc::TooLarge,
                        describe(loadOp(), path,
                                 QStringLiteral("the table holds more than 4 GiB of text")));
    }
}

void reserveFor(Table &t, sqlite3_int64 rows, sqlite3_int64 bytes)
{
    if (rows > 0 && rows < (sqlite3_int64(1) << 24)) {
        t.key.reserve(std::size_t(rows));
        t.base.reserve(std::size_t(rows));
        t.ends.reserve(std::size_t(rows) * Columns);
        t.flags.reserve(std::size_t(rows));
    }
    if (bytes > 0 && std::uint64_t(bytes) < MaxText)
        t.text.reserve(std::size_t(bytes));
}

// The parts (each's keys above those of the one before) as one table.
Table joinAll(std::vector<Table> &parts, const QString &path)
{
    std::size_t rows = 0, text = 0;
    for (const Table &p : parts) {
        rows += p.rows();
        text += p.text.size();
    }
    if (text > MaxText)
        throw Error(
            errc::TooLarge,
            describe(loadOp(), path, QStringLiteral("the table holds more than 4 GiB of text")));
    // The first part's buffers grow in place to the whole size; each other part is copied
    // once, its text offsets moved by the text before it.
    Table t = std::move(parts[0]);
    t.text.reserve(text);
    t.key.reserve(rows);
    t.base.reserve(rows);
    t.ends.reserve(rows * Columns);
    t.flags.reserve(rows);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        Table &part = parts[i];
        const auto shift = std::uint32_t(t.text.size());
        t.text.append(part.text.data(), part.text.size());
        t.key.insert(t.key.end(), part.key.begin(), part.key.end());
        for (const std::uint32_t b : part.base)
            t.base.push_back(b + shift);
        for (const std::uint32_t e : part.ends)
            t.ends.push_back(e + shift);
        t.flags.insert(t.flags.end(), part.flags.begin(), part.flags.end());
        part = Table();
    }
    return t;
}

// The first finding of SQLite's check on one line, without the name of the database and
// with the brackets of its function names left out.
QString plainFinding(QString text)
{
    text.remove(QStringLiteral("*** in database main ***"));
    text.remove(QStringLiteral("()"));
    return text.simplified();
}

// SQLite's integrity check of the whole file on a connection of its own: empty when sound,
// else its first finding.
class Check {
public:
    Check(sqlite3 *db, const QString &path) : m_db(openReader(db, path))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Check()
    {
        if (m_thread.joinable()) {
            sqlite3_interrupt(m_db.get());
            m_thread.join();
        }
    }
    Check(const Check &) = delete;
    Check &operator=(const Check &) = delete;

    // Waits for the verdict: "" for a sound file, else the first finding (SQLite's text).
    QString verdict()
    {
        m_thread.join();
        return m_finding;
    }

private:
    void run()
    {
        sqlite3_stmt *raw = nullptr;
        int rc = sqlite3_prepare_v2(m_db.get(), "PRAGMA integrity_check(1)", -1, &raw, nullptr);
        StmtPtr st(raw);
        if (rc == SQLITE_OK && (rc = sqlite3_step(raw)) == SQLITE_ROW) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(raw, 0));
            if (!text || std::strcmp(text, "ok") != 0)
                m_finding = plainFinding(QString::fromUtf8(text ? text : "no verdict"));
            return;
        }
        // The check itself failed: only damage is its to report; the load reports the rest.
        if ((sqlite3_extended_errcode(m_db.get()) & 0xff) == SQLITE_CORRUPT ||
            (rc & 0xff) == SQLITE_CORRUPT)
            m_finding = QString::fromUtf8(sqlite3_errmsg(m_db.get()));
    }

    DbPtr m_db;
    QString m_finding;
    std::thread m_thread;
};

} // namespace

Table loadTable(sqlite3 *db, const QString &path)
{
    const QString &op = loadOp();
    // One read transaction on `db` for the whole load: while it holds its shared lock no
    // other program can commit, so the check and every range read the same state.
    check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), op, path);
    struct EndRead {
        sqlite3 *db;
        ~EndRead() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
    } endRead{db};

    // Size hints, all cheap: the least and greatest key (b-tree descents), the file size and
    // the journal mode.
    sqlite3_int64 low = 0, high = 0, bytes = 0;
    bool wal = false;
    {
        StmtPtr hint = prepare(db,
                               "SELECT (SELECT min(TBL_PERSON_ID) FROM TBL_PERSON), "
                               "(SELECT max(TBL_PERSON_ID) FROM TBL_PERSON), "
                               "(SELECT page_count * page_size FROM pragma_page_count(), "
                               "pragma_page_size()), "
                               "(SELECT journal_mode = 'wal' FROM pragma_journal_mode())",
                               op, path);
        if (check(db, sqlite3_step(hint.get()), op, path) == SQLITE_ROW) {
            low = sqlite3_column_int64(hint.get(), 0);
            high = sqlite3_column_int64(hint.get(), 1);
            bytes = sqlite3_column_int64(hint.get(), 2);
            wal = sqlite3_column_int(hint.get(), 3) != 0;
        }
    }

    Check integrity(db, path);

    // Large tables are read in ranges of keys, one connection and thread each, and joined
    // in order. A write-ahead log lets another program commit between the ranges' reads: such
    // a file is read in one piece.
    constexpr sqlite3_int64 RowsPerRange = 25000;
    // Keys beyond 32 bits are refused by the load; such a table is read in one piece too.
    const bool narrow = low >= std::numeric_limits<std::int32_t>::min() &&
                        high <= std::numeric_limits<std::int32_t>::max();
    const sqlite3_int64 span = narrow && high >= low ? high - low + 1 : 0;
    sqlite3_int64 ranges = wal ? 1 : std::min<sqlite3_int64>(usableCores(), span / RowsPerRange);
    ranges = std::clamp<sqlite3_int64>(ranges, 1, 8);

    std::vector<Table> parts(static_cast<std::size_t>(ranges));
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(ranges));
    std::vector<std::thread> readers;
    const auto read = [&](std::size_t i, sqlite3 *on) {
        try {
            KeyRange r;
            if (ranges > 1) {
                r.whole = false;
                r.first = low + span * sqlite3_int64(i) / ranges;
                r.last = low + span * sqlite3_int64(i + 1) / ranges - 1;
            }
            // Keys may lie far apart: no more rows than the file can hold (a row takes at
            // least 10 bytes of it).
            reserveFor(parts[i], std::min(span, bytes / 10) / ranges, bytes / ranges);
            loadRange(on, path, r, parts[i]);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    std::vector<DbPtr> connections;
    try {
        for (std::size_t i = 1; i < parts.size(); ++i)
            connections.push_back(openReader(db, path));
    } catch (...) {
        connections.clear();
    }
    if (connections.size() + 1 != parts.size()) { // no second connection: one piece
        parts.resize(1);
        failures.resize(1);
        ranges = 1;
    }
    for (std::size_t i = 1; i < parts.size(); ++i)
        readers.emplace_back(read, i, connections[i - 1].get());
    read(0, db);
    for (auto &r : readers)
        r.join();

    const QString finding = integrity.verdict();
    if (!finding.isEmpty())
        throw damagedError(path, damageInPlainWords(finding), finding);
    for (const auto &f : failures)
        if (f)
            std::rethrow_exception(f);

    Table t = joinAll(parts, path);
    t.shrink();
    return t;
}

} // namespace store::detail
