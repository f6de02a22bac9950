#include "store/table.h"

#include "store/detail.h"
#include "store/readahead.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <malloc.h>
#include <new>
#include <sched.h>
#include <sys/mman.h>
#include <thread>
#include <vector>

namespace store::detail {

namespace {
constexpr std::size_t MapFrom = std::size_t(1) << 20;
constexpr std::size_t Page = 4096;

std::size_t pagesFor(std::size_t bytes)
{
    return (bytes + Page - 1) / Page * Page;
}
} // namespace

void ByteBuffer::release() noexcept
{
    // A borrowed buffer's memory is another buffer's.
    if (!m_borrowed) {
        if (m_mapped)
            ::munmap(m_data, m_cap);
        else
            std::free(m_data);
    }
    m_data = nullptr;
    m_size = m_cap = 0;
    m_mapped = m_borrowed = false;
}

ByteBuffer &ByteBuffer::operator=(ByteBuffer &&o) noexcept
{
    if (this != &o) {
        release();
        m_data = o.m_data;
        m_size = o.m_size;
        m_cap = o.m_cap;
        m_mapped = o.m_mapped;
        m_borrowed = o.m_borrowed;
        o.m_data = nullptr;
        o.m_size = o.m_cap = 0;
        o.m_mapped = o.m_borrowed = false;
    }
    return *this;
}

void ByteBuffer::reserve(std::size_t cap)
{
    if (cap <= m_cap)
        return;
    if (m_borrowed) {
        ByteBuffer own;
        own.reserve(cap);
        if (m_size)
            std::memcpy(own.m_data, m_data, m_size);
        own.m_size = m_size;
        *this = std::move(own);
        return;
    }
    if (cap < MapFrom && !m_mapped) {
        void *p = std::realloc(m_data, cap);
        if (!p)
            throw std::bad_alloc();
        m_data = static_cast<char *>(p);
        m_cap = cap;
        return;
    }
    cap = pagesFor(cap);
    void *p;
    if (m_mapped) {
        p = ::mremap(m_data, m_cap, cap, MREMAP_MAYMOVE);
    } else {
        p = ::mmap(nullptr, cap, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED && m_size)
            std::memcpy(p, m_data, m_size);
        if (p != MAP_FAILED)
            std::free(m_data);
    }
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    m_data = static_cast<char *>(p);
    m_cap = cap;
    m_mapped = true;
}

void ByteBuffer::preferLargePages()
{
    if (m_mapped)
        ::madvise(m_data, m_cap, MADV_HUGEPAGE);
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
    if (m_size == m_cap || m_borrowed)
        return;
    if (m_size == 0) {
        release();
        return;
    }
    if (m_mapped) {
        const std::size_t cap = pagesFor(m_size);
        if (cap < m_cap && ::mremap(m_data, m_cap, cap, 0) != MAP_FAILED)
            m_cap = cap;
        return;
    }
    if (void *p = std::realloc(m_data, m_size)) {
        m_data = static_cast<char *>(p);
        m_cap = m_size;
    }
}

void Keys::push_back(std::int32_t key)
{
    if (m_rows > 0 && key <= m_last)
        m_ascending = false;
    if (m_rows == 0 || std::int64_t(key) != std::int64_t(m_last) + 1)
        m_runs.push_back({m_rows, key});
    m_last = key;
    ++m_rows;
}

std::int64_t Keys::find(std::int32_t key) const
{
    const auto rowIn = [&](std::size_t i) -> std::int64_t {
        const Run &run = m_runs[i];
        const std::uint32_t end = i + 1 < m_runs.size() ? m_runs[i + 1].row : m_rows;
        const std::int64_t at = std::int64_t(key) - std::int64_t(run.key);
        return at >= 0 && at < std::int64_t(end - run.row) ? std::int64_t(run.row) + at : -1;
    };
    if (m_ascending) {
        const auto it =
            std::upper_bound(m_runs.begin(), m_runs.end(), key,
                             [](std::int32_t k, const Run &run) { return k < run.key; });
        return it == m_runs.begin() ? -1 : rowIn(std::size_t(it - m_runs.begin() - 1));
    }
    for (std::size_t i = 0; i < m_runs.size(); ++i)
        if (const std::int64_t row = rowIn(i); row >= 0)
            return row;
    return -1;
}

void Keys::append(const Keys &other)
{
    if (other.empty())
        return;
    if (m_rows > 0 && other.m_runs.front().key <= m_last)
        m_ascending = false;
    m_ascending = m_ascending && other.m_ascending;
    m_runs.reserve(m_runs.size() + other.m_runs.size());
    for (std::size_t i = 0; i < other.m_runs.size(); ++i) {
        const Run &run = other.m_runs[i];
        if (i == 0 && m_rows > 0 && std::int64_t(run.key) == std::int64_t(m_last) + 1)
            continue; // the run goes on
        m_runs.push_back({run.row + m_rows, run.key});
    }
    m_rows += other.m_rows;
    m_last = other.m_last;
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

template <class V> void growOne(V &v, std::size_t n = 1)
{
    if (v.size() + n > v.capacity())
        v.reserve(v.size() + v.size() / 2 + 16 * n);
}
} // namespace

void Table::setEnds(std::uint32_t row, const Fields &f, std::uint8_t &fl)
{
    std::array<std::uint32_t, Columns> e{};
    std::uint32_t at = 0;
    for (int c = 0; c < Columns; ++c) {
        if (f[c]) {
            text.append(f[c]->data(), f[c]->size());
            at += std::uint32_t(f[c]->size());
        } else {
            fl |= std::uint8_t(1u << c);
        }
        e[std::size_t(c)] = at;
    }
    std::uint16_t *narrow = &ends[std::size_t(row) * Columns];
    if (at > std::numeric_limits<std::uint16_t>::max()) {
        fl |= LongFlag;
        const auto place =
            std::lower_bound(longEnds.begin(), longEnds.end(), row,
                             [](const LongRow &l, std::uint32_t r) { return l.row < r; });
        if (place != longEnds.end() && place->row == row)
            place->ends = e;
        else
            longEnds.insert(place, LongRow{row, e});
        std::fill(narrow, narrow + Columns, std::uint16_t(0));
    } else {
        for (int c = 0; c < Columns; ++c)
            narrow[c] = std::uint16_t(e[std::size_t(c)]);
    }
}

bool Table::appendRow(std::int32_t k, const Fields &f)
{
    if (text.size() + bytesOf(f) > MaxText)
        return false;
    const std::uint32_t row = rows();
    key.push_back(k);
    base.push_back(std::uint32_t(text.size()));
    ends.resize(ends.size() + Columns);
    std::uint8_t fl = 0;
    setEnds(row, f, fl);
    flags.push_back(fl);
    return true;
}

bool Table::replaceRow(std::uint32_t row, const Fields &f)
{
    if (text.size() + bytesOf(f) > MaxText)
        return false;
    if (flags[row] & LongFlag) {
        longEnds.erase(longEnds.begin() + (longRow(row) - longEnds.data()));
        flags[row] &= std::uint8_t(~LongFlag);
    }
    base[row] = std::uint32_t(text.size());
    std::uint8_t fl = flags[row] & DeletedFlag;
    setEnds(row, f, fl);
    flags[row] = fl;
    return true;
}

void Table::reserveOneMore()
{
    key.reserveOneMore();
    growOne(base);
    growOne(ends, Columns);
    growOne(flags);
    growOne(longEnds);
}

void Table::shrink()
{
    text.shrink();
    key.shrink();
    base.shrink_to_fit();
    ends.shrink_to_fit();
    flags.shrink_to_fit();
}

unsigned usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return unsigned(CPU_COUNT(&set));
}

namespace {

const QString &loadOp()
{
    static const QString op = QStringLiteral("open the phone book");
    return op;
}

// A second, read-only connection to the open file, for a reading thread; through the
// read-ahead VFS when `readAhead`.
DbPtr openReader(sqlite3 *db, const QString &path, bool readAhead)
{
    sqlite3 *raw = nullptr;
    const int rc =
        sqlite3_open_v2(sqlite3_db_filename(db, "main"), &raw,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                        readAhead ? readAheadVfs() : nullptr);
    DbPtr reader(raw);
    if (rc != SQLITE_OK)
        throwSqlite(raw, rc, loadOp(), path);
    sqlite3_busy_timeout(reader.get(), 2000);
    // As the connection it reads beside: nothing in the file's schema runs as trusted.
    sqlite3_db_config(reader.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // One pass over the pages needs no cache to speak of; a small one keeps the reading
    // thread's heap small.
    sqlite3_exec(reader.get(), "PRAGMA cache_size = 16", nullptr, nullptr, nullptr);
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

constexpr char LoadRowFunction[] = "zorvek_load_row";

// Where the rows of one range go, and what stopped it.
struct RowSink {
    Table *table = nullptr;
    const KeyRange *range = nullptr;
    const QString *path = nullptr;
    bool utf8 = false;
    bool any = false;
    sqlite3_int64 previous = 0;
    std::exception_ptr failure;
};

// The SQL function that takes each row of a range as SQLite reads it (key and five texts as
// its arguments) into the table: one call a row instead of a dozen column calls.
void takeRow(sqlite3_context *context, int, sqlite3_value **v)
{
    auto *sink = static_cast<RowSink *>(sqlite3_user_data(context));
    try {
        const QString &path = *sink->path;
        const KeyRange &range = *sink->range;
        const sqlite3_int64 k = sqlite3_value_int64(v[0]);
        if (k < std::numeric_limits<std::int32_t>::min() ||
            k > std::numeric_limits<std::int32_t>::max())
            throw Error(errc::KeyOutOfRange,
                        describe(loadOp(), path,
                                 QStringLiteral("the key %1 of a row lies outside the 32-bit "
                                                "range that the program uses")
                                     .arg(k)));
        if ((sink->any && k <= sink->previous) ||
            (!range.whole && (k < range.first || k > range.last)))
            // The advice is added on the way out (withCreateAdvice), not in this thread.
            throw Error(SQLITE_CORRUPT,
                        describe(loadOp(), path,
                                 QStringLiteral("the file is damaged: the record with the key %1 "
                                                "comes after the one with the key %2, so a part "
                                                "of the file was written over and records are "
                                                "doubled or lost")
                                     .arg(k)
                                     .arg(sink->any ? sink->previous : range.first - 1)));
        sink->any = true;
        sink->previous = k;
        Fields f;
        for (int c = 0; c < Columns; ++c) {
            sqlite3_value *value = v[c + 1];
            if (sqlite3_value_type(value) == SQLITE_NULL)
                continue;
            // In a UTF-8 file a text's bytes are what the program keeps, as they are stored;
            // sqlite3_value_text would only check the encoding and the ending again.
            const void *p = sink->utf8 ? sqlite3_value_blob(value) : sqlite3_value_text(value);
            const int bytes = sqlite3_value_bytes(value);
            // A text always has a pointer, "" too, unless memory ran out; a blob's bytes have
            // none when there are none.
            if (!p && (!sink->utf8 || bytes > 0))
                throw Error(SQLITE_NOMEM, describe(loadOp(), path, plainCause(SQLITE_NOMEM)));
            f[c] = p ? std::string_view(static_cast<const char *>(p), std::size_t(bytes))
                     : std::string_view();
        }
        if (!sink->table->appendRow(std::int32_t(k), f))
            throw Error(errc::TooLarge,
                        describe(loadOp(), path,
                                 QStringLiteral("the table holds more than 4 GiB of text")));
    } catch (...) {
        sink->failure = std::current_exception();
        sqlite3_result_error(context, "the load stopped", -1);
    }
}

void loadRange(sqlite3 *db, const QString &path, const KeyRange &range, bool utf8, Table &t)
{
    RowSink sink;
    sink.table = &t;
    sink.range = &range;
    sink.path = &path;
    sink.utf8 = utf8;
    // Only for this statement, and never for the schema's own SQL (triggers, views).
    check(db,
          sqlite3_create_function(db, LoadRowFunction, 1 + Columns, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                  &sink, takeRow, nullptr, nullptr),
          loadOp(), path);
    struct Unregister {
        sqlite3 *db;
        ~Unregister()
        {
            sqlite3_create_function(db, LoadRowFunction, 1 + Columns, SQLITE_UTF8, nullptr, nullptr,
                                    nullptr, nullptr);
        }
    } unregister{db};
    StmtPtr st = prepare(db,
                         range.whole ? "SELECT zorvek_load_row(TBL_PERSON_ID, TXT0, TXT1, TXT2, "
                                       "TXT3, TXT4) FROM TBL_PERSON ORDER BY TBL_PERSON_ID"
                                     : "SELECT zorvek_load_row(TBL_PERSON_ID, TXT0, TXT1, TXT2, "
                                       "TXT3, TXT4) FROM TBL_PERSON WHERE TBL_PERSON_ID BETWEEN "
                                       "?1 AND ?2 ORDER BY TBL_PERSON_ID",
                         loadOp(), path);
    sqlite3_stmt *s = st.get();
    if (!range.whole) {
        sqlite3_bind_int64(s, 1, range.first);
        sqlite3_bind_int64(s, 2, range.last);
    }
    for (;;) {
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE)
            break;
        if (rc == SQLITE_ROW)
            continue;
        if (sink.failure)
            std::rethrow_exception(sink.failure);
        throwSqlite(db, rc, loadOp(), path);
    }
}

void reserveFor(Table &t, sqlite3_int64 rows, sqlite3_int64 bytes)
{
    if (rows > 0 && rows < (sqlite3_int64(1) << 24)) {
        t.base.reserve(std::size_t(rows));
        t.ends.reserve(std::size_t(rows) * Columns);
        t.flags.reserve(std::size_t(rows));
    }
    if (bytes > 0 && std::uint64_t(bytes) < MaxText)
        t.text.reserve(std::size_t(bytes));
}

// The parts (each's keys above those of the one before) as one table. When every part's
// text still lies in its slice of `whole` (slices `slice` bytes apart), `whole` becomes the
// table's text as it is; else each part is copied after the one before. Each part is freed
// as soon as it is joined, so that no more than one part is held twice.
Table joinAll(std::vector<Table> &parts, const QString &path, ByteBuffer &whole, std::size_t slice)
{
    std::size_t rows = 0, text = 0, longRows = 0;
    bool inPlace = slice > 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Table &p = parts[i];
        rows += p.rows();
        text += p.text.size();
        longRows += p.longEnds.size();
        inPlace = inPlace && p.text.borrowed() && p.text.data() == whole.data() + i * slice;
    }
    if (!inPlace && text > MaxText)
        throw Error(
            errc::TooLarge,
            describe(loadOp(), path, QStringLiteral("the table holds more than 4 GiB of text")));
    // The first part's buffers grow in place to the whole size; each other part's rows are
    // copied once, their starts moved by where their text lies (the ends count from the
    // row's start).
    Table t = std::move(parts[0]);
    std::size_t end = t.text.size();
    if (inPlace)
        t.text = ByteBuffer();
    else
        t.text.reserve(text);
    t.base.reserve(rows);
    t.ends.reserve(rows * Columns);
    t.flags.reserve(rows);
    t.longEnds.reserve(longRows);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        Table &part = parts[i];
        const auto shift = std::uint32_t(inPlace ? i * slice : t.text.size());
        if (!inPlace)
            t.text.append(part.text.data(), part.text.size());
        end = shift + part.text.size();
        const std::uint32_t firstRow = t.rows();
        t.key.append(part.key);
        for (const std::uint32_t b : part.base)
            t.base.push_back(b + shift);
        t.ends.insert(t.ends.end(), part.ends.begin(), part.ends.end());
        t.flags.insert(t.flags.end(), part.flags.begin(), part.flags.end());
        for (const Table::LongRow &l : part.longEnds)
            t.longEnds.push_back({l.row + firstRow, l.ends});
        part = Table();
    }
    if (inPlace) {
        whole.setSize(end);
        t.text = std::move(whole);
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
    Check(sqlite3 *db, const QString &path, bool readAhead) : m_db(openReader(db, path, readAhead))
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
        m_db.reset();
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

    // Size hints, all cheap: the least and greatest key (b-tree descents), the file size, the
    // journal mode and the text encoding.
    sqlite3_int64 low = 0, high = 0, bytes = 0;
    bool wal = false;
    bool utf8 = false;
    {
        StmtPtr hint = prepare(db,
                               "SELECT (SELECT min(TBL_PERSON_ID) FROM TBL_PERSON), "
                               "(SELECT max(TBL_PERSON_ID) FROM TBL_PERSON), "
                               "(SELECT page_count * page_size FROM pragma_page_count(), "
                               "pragma_page_size()), "
                               "(SELECT journal_mode = 'wal' FROM pragma_journal_mode()), "
                               "(SELECT encoding = 'UTF-8' FROM pragma_encoding())",
                               op, path);
        if (check(db, sqlite3_step(hint.get()), op, path) == SQLITE_ROW) {
            low = sqlite3_column_int64(hint.get(), 0);
            high = sqlite3_column_int64(hint.get(), 1);
            bytes = sqlite3_column_int64(hint.get(), 2);
            wal = sqlite3_column_int(hint.get(), 3) != 0;
            utf8 = sqlite3_column_int(hint.get(), 4) != 0;
        }
    }

    // Without a write-ahead log, every reader reads the file ahead in large chunks: the
    // check and the ranges each go through it in order.
    Check integrity(db, path, !wal);

    // Large tables are read in ranges of keys by a few threads, one connection each, and
    // joined in order. Each thread takes the next range not yet taken until none is left, so
    // that a thread that got less of the processors reads fewer of them. A write-ahead log
    // lets another program commit between the ranges' reads: such a file is read in one
    // piece.
    constexpr sqlite3_int64 RowsPerThread = 25000;
    constexpr sqlite3_int64 RowsPerRange = 5000;
    constexpr sqlite3_int64 RangesPerThread = 4;
    // Keys beyond 32 bits are refused by the load; such a table is read in one piece too.
    const bool narrow = low >= std::numeric_limits<std::int32_t>::min() &&
                        high <= std::numeric_limits<std::int32_t>::max();
    const sqlite3_int64 span = narrow && high >= low ? high - low + 1 : 0;
    sqlite3_int64 threads = wal ? 1 : std::min<sqlite3_int64>(usableCores(), span / RowsPerThread);
    threads = std::clamp<sqlite3_int64>(threads, 1, 8);
    sqlite3_int64 ranges =
        threads == 1 ? 1 : std::clamp(span / RowsPerRange, threads, threads * RangesPerThread);

    std::vector<Table> parts(static_cast<std::size_t>(ranges));
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(ranges));
    std::vector<std::thread> readers;
    std::atomic<std::size_t> nextRange{0};
    const auto read = [&](sqlite3 *on) {
        for (std::size_t i; (i = nextRange.fetch_add(1)) < parts.size();) {
            try {
                KeyRange r;
                if (ranges > 1) {
                    r.whole = false;
                    r.first = low + span * sqlite3_int64(i) / ranges;
                    r.last = low + span * sqlite3_int64(i + 1) / ranges - 1;
                }
                loadRange(on, path, r, utf8, parts[i]);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    // Every thread reads on a connection of its own, the first one too: those take no
    // mutex at each call, as the program's own connection does. Without them the whole
    // table is read in one piece on `db`.
    // (A file with a write-ahead log is read on `db`, in its read transaction's snapshot.)
    std::vector<DbPtr> connections;
    try {
        for (sqlite3_int64 i = 0; i < threads && !wal; ++i)
            connections.push_back(openReader(db, path, true));
    } catch (...) {
        connections.clear();
    }
    if (sqlite3_int64(connections.size()) != threads) {
        connections.clear();
        parts.resize(1);
        failures.resize(1);
        ranges = threads = 1;
    }
    // The parts' room is taken here, on this thread, so that the readers' own heaps stay
    // small (what a thread's heap once held is not all given back). Keys may lie far apart:
    // no more rows than the file can hold (a row takes at least 10 bytes of it).
    // The parts' texts go straight into one buffer, each into a slice of its own of twice
    // its share of the file; the pages between their ends and the next slice are never
    // touched. A part that outgrows its slice takes a buffer of its own, and the parts are
    // then copied into one when joined.
    ByteBuffer whole;
    std::size_t slice = 0;
    if (parts.size() > 1) {
        slice = pagesFor(std::size_t(bytes / ranges) * 2 + (std::size_t(1) << 18));
        if (slice * parts.size() < MaxText) {
            whole.reserve(slice * parts.size());
            for (std::size_t i = 0; i < parts.size(); ++i)
                parts[i].text = ByteBuffer::window(whole.data() + i * slice, slice);
        } else {
            slice = 0;
        }
    }
    // A range holds at most its share of keys, rounded up: no more, so that a table whose
    // keys have no gaps fills its arrays exactly and keeps them without a copy. The first
    // part's arrays take every row: the others are joined onto them without moving them.
    const sqlite3_int64 allRows = std::min(span, bytes / 10);
    for (std::size_t i = 0; i < parts.size(); ++i)
        reserveFor(parts[i], i == 0 ? allRows : (allRows + ranges - 1) / ranges,
                   bytes / ranges + (1 << 18));
    // Read in one piece, the text fills its buffer from the start: a large page wastes
    // nothing there (the slices of a parallel load each end inside one).
    if (parts.size() == 1)
        parts[0].text.preferLargePages();
    for (std::size_t i = 1; i < connections.size(); ++i)
        readers.emplace_back(read, connections[i].get());
    read(connections.empty() ? db : connections[0].get());
    for (auto &r : readers)
        r.join();
    connections.clear();

    const QString finding = integrity.verdict();
    if (!finding.isEmpty())
        throw damagedError(path, damageInPlainWords(finding), finding);
    for (const auto &f : failures)
        if (f)
            std::rethrow_exception(f);

    Table t = joinAll(parts, path, whole, slice);
    parts.clear();
    t.shrink();
    // What the reading threads and connections held goes back to the system: the page
    // caches, the parts' first buffers, and the threads' own heaps. Read in one piece, the
    // table left nothing of size behind.
    sqlite3_db_release_memory(db);
    if (threads > 1)
        malloc_trim(0);
    return t;
}

} // namespace store::detail
