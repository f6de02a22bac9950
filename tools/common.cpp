/*
 * Turns command-line words into options and operands, opens and checks phone book databases, and
 * builds new ones so that a half-written file does not take the final name. Errors leave as
 * exceptions, and the handles (Fd, Db, Stmt) close themselves while the stack unwinds. A new
 * database takes a fixed route: NewFile makes a temporary file in the target folder,
 * createPhoneBook opens it and adds the table, the caller fills and closes it, and commit syncs it
 * and moves it into place. The temporary path is shared with a signal handler through one static
 * buffer, so one NewFile may be alive at a time.
 */
#include "tools/common.h"

#include "store/error.h"
#include "store/inuse.h"
#include "store/schema.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {

void usageError(const std::string &text)
{
    throw Failure(text + "\n(see --help)", 2);
}

// --- Arguments ----------------------------------------------------------------------------

Arguments::Arguments(std::vector<std::string> args, std::vector<std::string> valueOptions,
                     std::vector<std::string> flagOptions)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // An empty word and a lone "-" count as operands, not as options.
        if (optionsEnded || a.size() < 2 || a[0] != '-' || a == "-") {
            m_operands.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = a;
        std::optional<std::string> inlineValue;
        // Names with two dashes are split at the first '=': "--format=csv" gives "--format" and
        // "csv", and "--format=" gives an empty value, which is not the same as none. A word such
        // as "-f=csv" stays whole and has to match a listed name as it is.
        if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            inlineValue = a.substr(eq + 1);
        }
        if (std::find(flagOptions.begin(), flagOptions.end(), name) != flagOptions.end()) {
            if (inlineValue)
                usageError("the option " + name + " takes no value");
            // A flag is stored with an empty text, so value() on a flag that was given returns an
            // empty string and not nullopt.
            m_options.emplace_back(name, std::string());
        } else if (std::find(valueOptions.begin(), valueOptions.end(), name) !=
                   valueOptions.end()) {
            if (!inlineValue) {
                if (i + 1 >= args.size())
                    usageError("the option " + name + " needs a value");
                // The next word is the value whatever it looks like, even "--" or another option's
                // name; the increment keeps the loop from reading it again.
                inlineValue = args[++i];
            }
            m_options.emplace_back(name, *inlineValue);
        } else {
            usageError("unknown option " + a);
        }
    }
}

bool Arguments::flag(std::string_view name) const
{
    return std::any_of(m_options.begin(), m_options.end(),
                       [&](const auto &o) { return o.first == name; });
}

std::optional<std::string> Arguments::value(std::string_view name) const
{
    std::optional<std::string> result;
    for (const auto &o : m_options)
        if (o.first == name)
            result = o.second; // the last one counts
    return result;
}

void Arguments::expectOperands(std::size_t min, std::size_t max) const
{
    if (m_operands.size() < min)
        usageError("missing operand");
    if (m_operands.size() > max)
        usageError("too many operands, starting at \"" + m_operands[max] + "\"");
}

// --- Paths and files --------------------------------------------------------------------------

std::string defaultDatabasePath()
{
    // readlink adds no NUL and cuts a long path without an error. A result that fills the whole
    // buffer may be cut and is refused; a shorter one is the exact length for the resize.
    std::string buffer(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
        throw Failure("cannot find the folder of this program (/proc/self/exe); name the "
                      "database file on the command line");
    buffer.resize(static_cast<std::size_t>(n));
    return directoryOf(buffer) + "/database.mdb";
}

bool pathExists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string directoryOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

std::string errnoText(int error)
{
    return std::strerror(error);
}

// Owns one file descriptor and closes it on every way out of a scope, a thrown Failure included. A
// negative value means the open failed, so nothing is closed. Copying is deleted because two
// owners would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

} // namespace

std::string readFile(const std::string &path)
{
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0)
        throw Failure(path + ": cannot open: " + errnoText(errno));
    struct stat st;
    if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw Failure(path + ": not a regular file");
    std::string data;
    // The size is just a hint for the allocation. The loop goes on until read returns 0, so a file
    // that grows meanwhile is still read to its end.
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Failure(path + ": cannot read: " + errnoText(errno));
        }
        if (n == 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

FileKind fileKind(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? FileKind::Missing : FileKind::Other;
    if (!S_ISREG(st.st_mode))
        return FileKind::NotRegular;
    if (st.st_size == 0)
        return FileKind::Empty;
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0)
        throw Failure(path + ": cannot open: " + errnoText(errno));
    // The tests on n keep a short file from being judged by bytes it does not have: a file of 10
    // bytes fails both length tests and is Other.
    unsigned char head[32] = {};
    const ssize_t n = ::pread(f.fd, head, sizeof head, 0);
    if (n >= 16 && std::memcmp(head, "SQLite format 3", 16) == 0)
        return FileKind::SQLite;
    if (n >= 19 && head[0] == 0 && head[1] == 1 && head[2] == 0 && head[3] == 0 &&
        (std::memcmp(head + 4, "Standard Jet DB", 15) == 0 ||
         std::memcmp(head + 4, "Standard ACE DB", 15) == 0))
        return FileKind::Jet;
    return FileKind::Other;
}

// --- SQLite ---------------------------------------------------------------------------------

void sqliteFailure(sqlite3 *db, const std::string &what)
{
    // SQLite leaves a null handle when it cannot allocate the connection. The message is copied
    // into the exception here, before unwinding closes the handle that owns it.
    throw Failure(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

Stmt prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        sqliteFailure(db, std::string("preparing \"") + sql + "\"");
    return Stmt(raw);
}

void exec(sqlite3 *db, const char *sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        sqliteFailure(db, sql);
}

Db openPhoneBook(const std::string &path, bool writable)
{
    const std::string create = "; create one with \"zorvek-phonebook-db init\"";
    switch (fileKind(path)) {
    case FileKind::Missing:
        throw Failure(path + ": no such file" + create);
    case FileKind::NotRegular:
        throw Failure(path + ": not a regular file");
    case FileKind::Empty:
        throw Failure(path + ": the file is empty (0 bytes), not a phone book database" + create);
    case FileKind::Jet:
        throw Failure(path +
                      ": an old Access/Jet file; make a phone book database of it with "
                      "\"zorvek-phonebook-db convert " +
                      path + "\"");
    case FileKind::Other:
        throw Failure(path + ": not a phone book database (unknown content)" + create);
    case FileKind::SQLite:
        break;
    }
    sqlite3 *raw = nullptr;
    // Without SQLITE_OPEN_CREATE, a file removed since the check above gives an error and not a
    // new empty database.
    const int flags =
        (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_EXRESCODE;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // sqlite3_open_v2 can hand back a handle even when it fails, and that one must be closed too.
    // So Db takes it before rc is tested, and the error text is read from it.
    Db db(raw);
    if (rc != SQLITE_OK)
        sqliteFailure(db.get(), path + ": cannot open");
    // When the file may not be written, SQLite can fall back to a read-only connection and still
    // report success. Asking here brings the failure out now and not at the first write.
    if (writable && sqlite3_db_readonly(db.get(), "main") == 1)
        throw Failure(path + ": the file may be read but not written (check its permissions)");
    // Set before the table is verified, because that already reads the file: a lock held by
    // another process is waited for up to 2 seconds before SQLite reports it as busy.
    sqlite3_busy_timeout(db.get(), 2000);
    // A file of the wrong shape raises store::Error; the command runner reports its
    // description.
    store::schema::verify(db.get(), QString::fromStdString(path));
    return db;
}

void refuseIfInUse(const std::string &path)
{
    if (store::isOpenByPhoneBook(QString::fromStdString(path)))
        throw Failure(path + ": the phone book has this file open; it would not see the changes. "
                             "Close the phone book and try again");
}

// --- New files ------------------------------------------------------------------------------

namespace {

// The temporary file of the command now running, removed when the tool is interrupted.
char g_tempPath[4096];

// The handler keeps to calls that are allowed in a signal handler, which is why the path sits in a
// plain array and not in a std::string. Restoring the default action and raising the signal again
// ends the tool by that signal, so the parent process sees an interruption and not a normal exit.
extern "C" void removeTempAndExit(int signal)
{
    if (g_tempPath[0] != '\0')
        ::unlink(g_tempPath);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void syncDirectory(const std::string &dir)
{
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd >= 0)
        ::fsync(d.fd);
}

} // namespace

NewFile::NewFile(std::string finalPath, bool replacing) : m_final(std::move(finalPath))
{
    if (!replacing && pathExists(m_final))
        throw Failure(m_final + ": the file exists already; it is not overwritten");
    const std::string dir = directoryOf(m_final);
    // The file sits in the target's folder because rename and link work only within one file
    // system. For "data/new.mdb" the template is "data/.new.mdb.tmp-XXXXXX", whose six X mkstemp
    // replaces.
    std::string templ = dir + "/." + baseNameOf(m_final) + ".tmp-XXXXXX";
    if (templ.size() >= sizeof g_tempPath)
        throw Failure(m_final + ": the path is too long");
    const int fd = ::mkstemp(templ.data());
    if (fd < 0)
        throw Failure(m_final + ": cannot create a file in " + dir + ": " + errnoText(errno));
    // mkstemp makes the file private; a database gets the usual mode under the umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    m_temp = templ;
    // The path is complete in the buffer before the handlers are installed, so a signal that
    // arrives right after finds it.
    std::memcpy(g_tempPath, m_temp.c_str(), m_temp.size() + 1);
    std::signal(SIGINT, removeTempAndExit);
    std::signal(SIGTERM, removeTempAndExit);
    std::signal(SIGHUP, removeTempAndExit);
}

NewFile::~NewFile()
{
    if (!m_done) {
        ::unlink(m_temp.c_str());
        ::unlink((m_temp + "-journal").c_str());
    }
    g_tempPath[0] = '\0';
}

void NewFile::commit(const std::string &keepOldAs)
{
    {
        // The database was written with synchronous=OFF, so its data may still wait in memory.
        // Syncing it before the move keeps a crash from leaving the final name on a file with
        // missing content.
        Fd f(::open(m_temp.c_str(), O_RDWR | O_CLOEXEC));
        if (f.fd < 0 || ::fsync(f.fd) != 0)
            throw Failure(m_temp + ": cannot write the new file to disk: " + errnoText(errno));
    }
    if (!keepOldAs.empty()) {
        // The old file keeps its content under the new name; then the new file replaces it in
        // one step, so the final name is never missing.
        if (::link(m_final.c_str(), keepOldAs.c_str()) != 0) {
            if (errno == EEXIST)
                throw Failure(keepOldAs + ": the file exists already; it is not overwritten");
            throw Failure(keepOldAs +
                          ": cannot keep the old file under this name: " + errnoText(errno));
        }
        if (::rename(m_temp.c_str(), m_final.c_str()) != 0) {
            // Saved because the unlink may change errno. Removing the second link leaves the old
            // file under its own name, as before the call.
            const int e = errno;
            ::unlink(keepOldAs.c_str());
            throw Failure(m_final + ": cannot put the new file in place: " + errnoText(e));
        }
    } else if (::renameat2(AT_FDCWD, m_temp.c_str(), AT_FDCWD, m_final.c_str(), RENAME_NOREPLACE) !=
               0) {
        // EINVAL and ENOSYS mean that the file system or the kernel lacks the flag; just these two
        // go on to the hard link below.
        if (errno == EEXIST)
            throw Failure(m_final + ": the file was created meanwhile; it is not overwritten");
        if (errno != EINVAL && errno != ENOSYS)
            throw Failure(m_final + ": cannot put the new file in place: " + errnoText(errno));
        // A file system without RENAME_NOREPLACE: a hard link refuses an existing name too.
        if (::link(m_temp.c_str(), m_final.c_str()) != 0)
            throw Failure(m_final + ": cannot put the new file in place: " + errnoText(errno));
        ::unlink(m_temp.c_str());
    }
    // The file has its final name now, so the destructor and the signal handler must have nothing
    // left to delete.
    m_done = true;
    g_tempPath[0] = '\0';
    syncDirectory(directoryOf(m_final));
}

Db createPhoneBook(const NewFile &file)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(file.tempPath().c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK)
        sqliteFailure(db.get(), file.tempPath() + ": cannot create the database");
    // Nobody else sees this file before it is complete and synced, so the bulk write needs no
    // journal; the finished file uses the rollback journal (DELETE), SQLite's default, which
    // is not stored in the file.
    exec(db.get(), "PRAGMA journal_mode=OFF");
    exec(db.get(), "PRAGMA synchronous=OFF");
    // A negative number is in KiB, so the cache may grow to 64 MiB.
    exec(db.get(), "PRAGMA cache_size=-65536");
    exec(db.get(), store::schema::CreateTable);
    return db;
}

// --- Progress -------------------------------------------------------------------------------

namespace {
std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

Progress::Progress(std::string label, std::uint64_t total)
    : m_label(std::move(label)), m_total(total), m_enabled(::isatty(STDERR_FILENO) == 1)
{
}

Progress::~Progress()
{
    finish();
}

void Progress::finish()
{
    if (m_drawn)
        std::fputc('\n', stderr);
    m_drawn = false;
    m_enabled = false;
}

void Progress::update(std::uint64_t done)
{
    if (!m_enabled)
        return;
    const std::int64_t now = nowMs();
    // Redraws at most every 100 ms, except for the first call and once done reaches the total, so
    // that the full bar is shown.
    if (m_drawn && now - m_last < 100 && done < m_total)
        return;
    m_last = now;
    m_drawn = true;
    constexpr int width = 30;
    // A total of 0 counts as complete, which avoids the division, and done beyond the total is
    // held at 1. For 45 of 60 the share is 0.75, which draws 22 of the 30 marks and 75%.
    const double share = m_total == 0 ? 1.0 : std::min(1.0, double(done) / double(m_total));
    const int filled = static_cast<int>(share * width);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), ' ');
    std::fprintf(stderr, "\r%s [%s] %3d%%", m_label.c_str(), bar.c_str(),
                 static_cast<int>(share * 100));
    std::fflush(stderr);
}

// --- UTF-8 ----------------------------------------------------------------------------------

std::size_t invalidUtf8At(std::string_view s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            // The first test finds a byte of 0x80 or more. The second finds a zero byte, as
            // subtracting 1 from it borrows and sets its top bit. Either one leaves the block to
            // the code below, which goes byte by byte.
            if ((w & 0x8080808080808080ull) != 0 ||
                ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) != 0)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned c = p[i];
        if (c == 0)
            return i;
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned min;
        unsigned cp;
        // The lead byte gives the length, the smallest code point allowed for that length and the
        // first payload bits. C0 and C1 could only start overlong forms and F5 and above lie
        // beyond U+10FFFF, so they end in the else, as does a stray continuation byte.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2, min = 0x80, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, min = 0x800, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, min = 0x10000, cp = c & 0x07;
        } else {
            return i;
        }
        if (i + len > n)
            return i;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return i;
            // Six more bits for each continuation byte: E2 82 AC starts with 2, becomes 0x82 and
            // ends as 0x20AC, above the minimum of 0x800 for three bytes.
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += len;
    }
    return std::string_view::npos;
}

std::size_t lineAt(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

} // namespace tool
