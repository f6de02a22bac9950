/*
 * Reads one table of an old database file by letting libmdb parse it in a forked child, so a crash
 * or an endless loop on a damaged file ends the child and not the program. The child finds the
 * table in the catalog, maps its columns and writes the rows as frames into a pipe. The parent
 * collects the whole stream under a time limit, reaps the child and only then decodes the frames.
 * Numbers cross the pipe in native byte order, so Frames and FrameReader must change together.
 */
#include "tools/jet/jet.h"

#include "store/handles.h"
#include "tools/report/failure.h"

// glib first: mdbtools.h opens extern "C" around its own include of glib.
#include <glib.h>

#include <mdbtools.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tool::jet {
namespace {

// Every bound buffer has this size; a value that fills it may have been cut, and is refused.
constexpr std::size_t BindSize = 1 << 20;

// --- The child: libmdb writes frames to a pipe --------------------------------------------
//   'R' key:int64 then five times len:int32 (-1 for Null) and the bytes
//   'N' len:int32 text   a note for the user
//   'E' len:int32 text   the reading failed
//   'D'                  done

class Frames {
public:
    explicit Frames(int fd) : m_out(fdopen(fd, "wb")) {}
    void bytes(const void *p, std::size_t n) { std::fwrite(p, 1, n, m_out); }
    void tag(char t) { bytes(&t, 1); }
    void int32(std::int32_t v) { bytes(&v, sizeof v); }
    void text(char t, const std::string &s)
    {
        tag(t);
        int32(static_cast<std::int32_t>(s.size()));
        bytes(s.data(), s.size());
    }
    // Flushes what is still buffered. The child ends with _exit, which does not, so without this
    // call the last frames, 'D' among them, could be lost.
    void close() { std::fclose(m_out); }

private:
    FILE *m_out;
};

// Thrown and caught only inside the child, since an exception cannot cross to the parent; runChild
// writes it as an 'E' frame.
struct ChildFailure {
    std::string text;
};

struct HandleClose {
    void operator()(MdbHandle *m) const { mdb_close(m); }
};
struct TableFree {
    void operator()(MdbTableDef *t) const { mdb_free_tabledef(t); }
};
using Handle = std::unique_ptr<MdbHandle, HandleClose>;
using TableDef = std::unique_ptr<MdbTableDef, TableFree>;

MdbColumn *column(MdbTableDef *t, unsigned i)
{
    return static_cast<MdbColumn *>(g_ptr_array_index(t->columns, i));
}

// Binds columns (0-based indexes) to buffers of BindSize.
struct Binding {
    // libmdb keeps the addresses of these buffers and lengths and fills them at each fetch, so a
    // Binding must outlive the fetching and its vectors must not be resized. A column index of -1
    // stays unbound: its buffer remains zeroed and its length 0, which reads as an empty text.
    std::vector<std::vector<char>> buffers;
    std::vector<int> lengths;
    Binding(MdbTableDef *t, const std::vector<int> &columns)
        : buffers(columns.size(), std::vector<char>(BindSize)), lengths(columns.size())
    {
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i] >= 0)
                mdb_bind_column(t, columns[i] + 1, buffers[i].data(), &lengths[i]);
    }
    // The bound text; never more than the buffer holds, whatever length libmdb reports.
    std::string value(std::size_t i) const
    {
        const std::size_t reported = static_cast<std::size_t>(std::max(0, lengths[i]));
        return std::string(buffers[i].data(),
                           strnlen(buffers[i].data(), std::min(reported, BindSize - 1)));
    }
    bool full(std::size_t i) const
    {
        // The 1 is for the terminator: a length of 1048574 passes, while 1048575 fills the buffer
        // of 1048576 and counts as full.
        return static_cast<std::size_t>(std::max(0, lengths[i])) + 1 >= BindSize;
    }
};

// Builds the catalog entry by hand from a known page, which spares a pass through libmdb's catalog
// reader. The table keeps a pointer to entry, so the caller owns it and must keep it alive longer
// than the returned TableDef.
TableDef openTable(MdbHandle *mdb, const char *name, unsigned long page, MdbCatalogEntry &entry)
{
    std::memset(&entry, 0, sizeof entry);
    entry.mdb = mdb;
    entry.object_type = MDB_TABLE;
    entry.table_pg = page;
    std::snprintf(entry.object_name, sizeof entry.object_name, "%s", name);
    TableDef t(mdb_read_table(&entry));
    if (!t || !mdb_read_columns(t.get()))
        throw ChildFailure{std::string("the table ") + name +
                           " cannot be read; the file is probably damaged"};
    mdb_rewind_table(t.get());
    return t;
}

// Finds the table `wanted` in the file's catalog: its name as stored and its first page.
void findTable(MdbHandle *mdb, const std::string &wanted, std::string &found, unsigned long &page)
{
    // The catalog is read from the system table MSysObjects directly (page 2): libmdb's own
    // catalog reader also parses column properties, which is fragile on damaged files.
    MdbCatalogEntry sysEntry;
    TableDef sys = openTable(mdb, "MSysObjects", 2, sysEntry);
    std::vector<int> sysColumns(3, -1);
    const char *sysNames[3] = {"Id", "Name", "Type"};
    for (unsigned i = 0; i < sys->num_cols && i < sys->columns->len; ++i)
        for (int k = 0; k < 3; ++k)
            if (strcasecmp(column(sys.get(), i)->name, sysNames[k]) == 0)
                sysColumns[static_cast<std::size_t>(k)] = static_cast<int>(i);
    for (const int c : sysColumns)
        if (c < 0)
            throw ChildFailure{"the catalog of the file (MSysObjects) is damaged"};
    Binding sysValues(sys.get(), sysColumns);
    std::vector<std::string> tables;
    while (mdb_fetch_row(sys.get())) {
        if (std::atoi(sysValues.value(2).c_str()) != 1) // 1: a local table
            continue;
        const std::string name = sysValues.value(1);
        if (strncasecmp(name.c_str(), "MSys", 4) == 0)
            continue;
        tables.push_back(name);
        if (strcasecmp(name.c_str(), wanted.c_str()) == 0 && found.empty()) {
            found = name;
            // The low 24 bits of Id are the page number. The mask also takes care of a negative
            // Id: -2147483646 is 0x80000002 in 32 bits and gives page 2.
            page = static_cast<unsigned long>(std::atol(sysValues.value(0).c_str())) & 0x00FFFFFFul;
        }
    }
    if (found.empty()) {
        std::string list;
        for (const auto &t : tables)
            list += (list.empty() ? "" : ", ") + t;
        throw ChildFailure{"the file has no table " + wanted +
                           (list.empty() ? std::string(" (it has no tables)")
                                         : " (its tables: " + list + "; name one with --table)")};
    }
}

// The table's key column and its five text columns (indexes, -1 where there is none): by
// name, or the AutoNumber column and the first text columns in order.
std::vector<int> mapColumns(MdbTableDef *t, const std::string &found, bool byName, Frames &out)
{
    const unsigned count = std::min<unsigned>(t->num_cols, t->columns->len);
    std::vector<int> columns(6, -1); // key, TXT0 … TXT4
    if (byName) {
        for (unsigned i = 0; i < count; ++i) {
            const char *name = column(t, i)->name;
            if (strcasecmp(name, "TBL_PERSON_ID") == 0)
                columns[0] = static_cast<int>(i);
            for (int k = 0; k < vocab::TextColumnCount; ++k) {
                const std::string txt = vocab::textColumnName(k).toStdString();
                if (strcasecmp(name, txt.c_str()) == 0)
                    columns[static_cast<std::size_t>(k + 1)] = static_cast<int>(i);
            }
        }
        if (columns[0] < 0)
            throw ChildFailure{"the table " + found + " has no key column TBL_PERSON_ID"};
        for (int k = 0; k < vocab::TextColumnCount; ++k)
            if (columns[static_cast<std::size_t>(k + 1)] < 0)
                throw ChildFailure{"the table " + found + " has no column " +
                                   vocab::textColumnName(k).toStdString()};
    } else {
        // The next text slot to fill; at 6 the slots are used up and further text columns are
        // passed over. A table with ID (AutoNumber), Name (text), Age (number) and Notes (memo)
        // gives 0, 1, 3, -1, -1, -1 and a note that it has 2 text columns.
        std::size_t next = 1;
        for (unsigned i = 0; i < count; ++i) {
            const MdbColumn *c = column(t, i);
            if (c->is_long_auto && columns[0] < 0)
                columns[0] = static_cast<int>(i);
            else if ((c->col_type == MDB_TEXT || c->col_type == MDB_MEMO) && next < 6)
                columns[next++] = static_cast<int>(i);
        }
        if (columns[0] < 0)
            throw ChildFailure{"the table " + found + " has no AutoNumber key column"};
        if (next < 6)
            out.text('N', "the table " + found + " has " + std::to_string(next - 1) +
                              " text columns; the others are left Null");
    }
    // Matters for columns found by name, which may have any type. The key's type is not checked;
    // sendRows requires its value to read as a whole number instead.
    for (std::size_t k = 0; k < 6; ++k)
        if (columns[k] >= 0 &&
            !(k == 0 || column(t, static_cast<unsigned>(columns[k]))->col_type == MDB_TEXT ||
              column(t, static_cast<unsigned>(columns[k]))->col_type == MDB_MEMO))
            throw ChildFailure{std::string("the column ") +
                               column(t, static_cast<unsigned>(columns[k]))->name + " of " + found +
                               " does not hold text"};

    return columns;
}

// Sends every row of the table: its key and its five texts or Null.
void sendRows(MdbHandle *mdb, MdbTableDef *t, const std::string &found,
              const std::vector<int> &columns, Frames &out)
{
    Binding values(t, columns);
    std::vector<unsigned char> isNull(MDB_MAX_COLS);
    MdbField fields[MDB_MAX_COLS];
    while (mdb_fetch_row(t)) {
        // A bound value is "" for Null and for an empty text alike; the row itself tells.
        std::fill(isNull.begin(), isNull.end(), 0);
        int start = 0;
        size_t size = 0;
        // cur_row already points past the row just fetched, hence the - 1. If the row is not found
        // again, all flags stay 0 and an empty value is sent as an empty text, not as Null.
        if (t->cur_row > 0 &&
            mdb_find_row(mdb, static_cast<int>(t->cur_row) - 1, &start, &size) == 0) {
            const int n = mdb_crack_row(t, start, size, fields);
            for (int i = 0; i < n && i < MDB_MAX_COLS; ++i)
                if (fields[i].colnum >= 0 && fields[i].colnum < MDB_MAX_COLS)
                    isNull[static_cast<std::size_t>(fields[i].colnum)] = fields[i].is_null;
        }
        if (isNull[static_cast<std::size_t>(columns[0])])
            throw ChildFailure{"a row of " + found + " has no key"};
        char *end = nullptr;
        const std::string keyText = values.value(0);
        const long long key = std::strtoll(keyText.c_str(), &end, 10);
        // For an empty text strtoll returns 0 with end on the terminator, so it needs a test of
        // its own; "12a" leaves end on the a and is refused.
        if (keyText.empty() || *end != '\0')
            throw ChildFailure{"a row of " + found + " has the key \"" + keyText +
                               "\", not a whole number"};
        out.tag('R');
        out.bytes(&key, sizeof key);
        for (std::size_t k = 1; k < 6; ++k) {
            // The row's own Null flag, unless the bound value says otherwise.
            if (columns[k] < 0 ||
                (isNull[static_cast<std::size_t>(columns[k])] && values.lengths[k] <= 0)) {
                // -1 is Null; an empty text goes out as length 0, so the two stay distinct for the
                // parent.
                out.int32(-1);
                continue;
            }
            if (values.full(k))
                throw ChildFailure{"a value of the row with key " + keyText +
                                   " is too long (over 1 MiB)"};
            const std::string v = values.value(k);
            out.int32(static_cast<std::int32_t>(v.size()));
            out.bytes(v.data(), v.size());
        }
    }
}

void readInChild(const std::string &path, const std::string &wanted, bool byName, Frames &out)
{
    Handle mdb(mdb_open(path.c_str(), MDB_NOFLAGS));
    if (!mdb)
        throw ChildFailure{"libmdb cannot open the file"};
    // Must match the size of Binding's buffers and be set before the first row is fetched: with a
    // larger value libmdb could write past their ends.
    mdb_set_bind_size(mdb.get(), BindSize);

    std::string found;
    unsigned long page = 0;
    findTable(mdb.get(), wanted, found, page);
    MdbCatalogEntry entry;
    TableDef t = openTable(mdb.get(), found.c_str(), page, entry);
    const std::vector<int> columns = mapColumns(t.get(), found, byName, out);
    sendRows(mdb.get(), t.get(), found, columns, out);
    out.tag('D');
}

// Never returns: the child must not go on into the parent's code after the fork. Exceptions from
// the reading end here, and _exit leaves the exit handlers inherited from the parent unrun.
[[noreturn]] void runChild(int fd, const std::string &path, const std::string &table, bool byName,
                           int limit)
{
    // libmdb writes warnings about damaged pages to stderr; they say nothing to the user.
    if (const store::FileDescriptor devnull(::open("/dev/null", O_WRONLY)); devnull.get() >= 0)
        ::dup2(devnull.get(), STDERR_FILENO);
    // The CPU limit backs up the parent's clock, for instance when the parent is gone. With a
    // limit of 30 the child gets SIGXCPU after 31 seconds of CPU time and SIGKILL after 32, so the
    // parent's deadline normally comes first.
    rlimit cpu{static_cast<rlim_t>(limit) + 1, static_cast<rlim_t>(limit) + 2};
    ::setrlimit(RLIMIT_CPU, &cpu);
    Frames out(fd);
    int status = 0;
    try {
        readInChild(path, table, byName, out);
    } catch (const ChildFailure &f) {
        out.text('E', f.text);
        status = 3;
    } catch (...) {
        out.text('E', "the reader failed");
        status = 3;
    }
    out.close();
#if defined(__SANITIZE_ADDRESS__)
    // _exit skips the exit handlers, LeakSanitizer's among them: look for leaks here.
    __lsan_do_leak_check();
#endif
    ::_exit(status);
}

// --- The parent ------------------------------------------------------------------------------

class FrameReader {
public:
    FrameReader(const std::string &data, const std::string &path) : m_data(data), m_path(path) {}
    bool done() const { return m_pos >= m_data.size(); }
    char tag() { return static_cast<char>(byte()); }
    template <typename T> T number()
    {
        need(sizeof(T));
        T v;
        // memcpy, because a number can start at any offset, for example right after a one-byte
        // tag.
        std::memcpy(&v, m_data.data() + m_pos, sizeof v);
        m_pos += sizeof v;
        return v;
    }
    std::string text(std::int32_t n)
    {
        // A negative n turns into a huge size here and is refused by need.
        need(static_cast<std::size_t>(n));
        std::string s = m_data.substr(m_pos, static_cast<std::size_t>(n));
        m_pos += static_cast<std::size_t>(n);
        return s;
    }

private:
    unsigned char byte() { return static_cast<unsigned char>(text(1)[0]); }
    void need(std::size_t n)
    {
        // m_pos never passes the end, so this subtraction cannot wrap; m_pos + n could.
        if (m_data.size() - m_pos < n)
            throw Failure(m_path + ": the reader of the old file stopped in the middle (the file "
                                   "is probably damaged)");
    }
    const std::string &m_data;
    const std::string &m_path;
    std::size_t m_pos = 0;
};

} // namespace

Table read(const std::string &path, const std::string &table, bool byName, int timeLimitSeconds)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw Failure(std::string("cannot start the reader: ") + std::strerror(errno));
    store::FileDescriptor readEnd(fds[0]);
    store::FileDescriptor writeEnd(fds[1]);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0)
        throw Failure(std::string("cannot start the reader: ") + std::strerror(errno));
    if (child == 0) {
        // With the child's copy closed, the parent holds the last read end, and a child that
        // writes after the parent is gone is stopped by SIGPIPE.
        readEnd.reset();
        runChild(writeEnd.get(), path, table, byName, timeLimitSeconds);
    }
    // As long as the parent held a write end itself, read would never report the end of the stream
    // and each run would last until the deadline.
    writeEnd.reset();

    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);
    bool timedOut = false;
    char buffer[1 << 16];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{readEnd.get(), POLLIN, 0};
        // Waits at most a second at a time, then works out the remaining time anew; a timeout or
        // an interrupting signal just starts another turn.
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    // Closed before the wait: a child still writing into a full pipe would otherwise block, and
    // waitpid with it.
    readEnd.reset();
    if (timedOut)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Tested before the signal, because a child killed for the time limit would otherwise be
    // reported as having failed with signal 9.
    if (timedOut)
        throw Failure(path + ": reading the old file took longer than " +
                      std::to_string(timeLimitSeconds) +
                      " seconds and was stopped; the file is probably damaged");
    if (WIFSIGNALED(status))
        throw Failure(path + ": the reader of the old file failed (signal " +
                      std::to_string(WTERMSIG(status)) + "); the file is damaged");

    Table result;
    FrameReader in(data, path);
    bool finished = false;
    while (!in.done() && !finished) {
        switch (in.tag()) {
        case 'R': {
            Row row;
            row.key = in.number<std::int64_t>();
            // A length of -1 leaves the entry as Row made it; 0 still assigns an empty text.
            for (auto &t : row.txt) {
                const auto n = in.number<std::int32_t>();
                if (n >= 0)
                    t = in.text(n);
            }
            result.rows.push_back(std::move(row));
            break;
        }
        case 'N':
            result.notes.push_back(in.text(in.number<std::int32_t>()));
            break;
        case 'E':
            throw Failure(path + ": " + in.text(in.number<std::int32_t>()));
        case 'D':
            finished = true;
            break;
        default:
            throw Failure(path + ": the reader of the old file sent nonsense");
        }
    }
    // Leaving the loop is not enough: data that ends between two frames also gets here, without
    // 'D'. A child that sent 'D' but then exited with an error is refused too.
    if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw Failure(path + ": the reader of the old file stopped in the middle; the file is "
                             "probably damaged");
    return result;
}

} // namespace tool::jet
