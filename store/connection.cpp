#include "store/connection.h"

#include "store/detail.h"
#include "store/schema.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace store {

using namespace detail;

namespace {

const QString &openOp()
{
    static const QString op = QStringLiteral("open the phone book");
    return op;
}

[[noreturn]] void fail(std::int32_t number, const QString &path, const QString &cause)
{
    throw Error(number, describe(openOp(), path, cause) + createAdvice(path));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    FileDescriptor(FileDescriptor &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

std::uint32_t bigEndian32(const unsigned char *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

bool hasJournal(const QString &path)
{
    for (const char *suffix : {"-journal", "-wal"}) {
        struct stat st {};
        if (::stat(QFile::encodeName(path + QLatin1String(suffix)).constData(), &st) == 0 &&
            st.st_size > 0)
            return true;
    }
    return false;
}

// Looks at the file with plain system calls before SQLite sees it: nothing is written, and a
// file that is not an SQLite database of ours is refused with a cause in plain words. Returns
// the open descriptor, which then carries the shared "in use" lock.
FileDescriptor checkFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            fail(errc::FileMissing, path, QStringLiteral("the file does not exist"));
        if (err == EACCES || err == EPERM)
            fail(errc::AccessDenied, path,
                 QStringLiteral("you may not read the file or its folder (permission denied)"));
        fail(errc::AccessDenied, path,
             QStringLiteral("the file cannot be reached (%1)")
                 .arg(QString::fromLocal8Bit(std::strerror(err))));
    }
    if (S_ISDIR(st.st_mode))
        fail(errc::NotAFile, path, QStringLiteral("it is a folder, not a file"));
    if (!S_ISREG(st.st_mode))
        fail(errc::NotAFile, path, QStringLiteral("it is not a regular file"));

    FileDescriptor fd(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM)
            fail(errc::AccessDenied, path,
                 QStringLiteral("you may not read the file (permission denied)"));
        fail(errc::AccessDenied, path,
             QStringLiteral("the file cannot be opened (%1)")
                 .arg(QString::fromLocal8Bit(std::strerror(err))));
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        fail(errc::NotAFile, path, QStringLiteral("it is not a regular file"));
    if (st.st_size == 0)
        fail(errc::EmptyFile, path,
             QStringLiteral("the file is empty (0 bytes) and holds no phone book"));

    unsigned char header[100] = {};
    ssize_t got = -1;
    do {
        got = ::pread(fd.get(), header, sizeof header, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        const int err = errno;
        if (err == EISDIR)
            fail(errc::NotAFile, path, QStringLiteral("it is a folder, not a file"));
        fail(errc::ReadFailed, path,
             QStringLiteral("the file could not be read (%1)")
                 .arg(QString::fromLocal8Bit(std::strerror(err))));
    }
    const auto has = [&](std::size_t at, const char *text) {
        const std::size_t n = std::strlen(text);
        return std::size_t(got) >= at + n && std::memcmp(header + at, text, n) == 0;
    };
    if (has(4, "Standard Jet DB") || has(4, "Standard ACE DB"))
        fail(errc::JetFile, path,
             QStringLiteral("the file is an old Access/Jet database, a format this program no "
                            "longer reads. To convert it, run: zorvek-phonebook-db convert "
                            "\"%1\"")
                 .arg(path));
    static const char magic[] = "SQLite format 3"; // with its terminating zero: 16 bytes
    if (got < 16 || std::memcmp(header, magic, sizeof magic) != 0)
        fail(errc::NotADatabase, path,
             QStringLiteral("the file is not a phone book database (its content is of an "
                            "unknown kind)"));
    if (got < 100)
        fail(errc::Truncated, path,
             QStringLiteral("the file is cut off: it ends inside the database header"));
    const std::uint32_t rawPageSize = std::uint32_t(header[16]) << 8 | header[17];
    const std::uint64_t pageSize = rawPageSize == 1 ? 65536 : rawPageSize;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        fail(errc::NotADatabase, path,
             QStringLiteral("the file is damaged: its database header is not valid"));
    // A journal left by a crash means SQLite will roll the file back to a sound state; its
    // size may be off until then, so the size checks below are SQLite's to make.
    if (hasJournal(path))
        return fd;
    const std::uint64_t pages = bigEndian32(header + 28);
    const bool pagesValid = pages != 0 && bigEndian32(header + 24) == bigEndian32(header + 92);
    if (pagesValid && std::uint64_t(st.st_size) < pages * pageSize)
        fail(errc::Truncated, path,
             QStringLiteral("the file is cut off: it is %1 bytes long, its header says %2")
                 .arg(qint64(st.st_size))
                 .arg(qint64(pages * pageSize)));
    if (std::uint64_t(st.st_size) % pageSize != 0)
        fail(errc::Truncated, path,
             QStringLiteral("the file is cut off: it ends inside a page of the database"));
    return fd;
}

// A shared lock that says "the phone book has this file open". Advisory only; a short
// exclusive probe by another program is waited out.
void takeInUseLock(int fd)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

QString unquote(QString value)
{
    value = value.trimmed();
    if (value.size() >= 2) {
        const QChar q = value.front();
        if ((q == u'"' || q == u'\'') && value.back() == q) {
            value = value.mid(1, value.size() - 2);
            value.replace(QString(2, q), QString(q));
        }
    }
    return value;
}

} // namespace

QString dataSourceOf(const QString &connectionString)
{
    // Items are "key=value" separated by ';'; a value in double or single quotes may hold ';'.
    qsizetype i = 0;
    const qsizetype n = connectionString.size();
    while (i < n) {
        const qsizetype eq = connectionString.indexOf(u'=', i);
        const qsizetype semi = connectionString.indexOf(u';', i);
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            if (semi < 0)
                break;
            i = semi + 1;
            continue;
        }
        const QString key = connectionString.mid(i, eq - i).trimmed();
        qsizetype v = eq + 1;
        while (v < n && connectionString[v].isSpace())
            ++v;
        qsizetype end = v;
        if (v < n && (connectionString[v] == u'"' || connectionString[v] == u'\'')) {
            const QChar q = connectionString[v];
            end = v + 1;
            while (end < n) {
                if (connectionString[end] == q) {
                    if (end + 1 < n && connectionString[end + 1] == q) {
                        end += 2;
                        continue;
                    }
                    ++end;
                    break;
                }
                ++end;
            }
            const qsizetype next = connectionString.indexOf(u';', end);
            end = next < 0 ? n : next;
        } else {
            end = connectionString.indexOf(u';', v);
            if (end < 0)
                end = n;
        }
        if (key.compare(QLatin1String("Data Source"), Qt::CaseInsensitive) == 0)
            return unquote(connectionString.mid(v, end - v));
        i = end + 1;
    }
    return {};
}

struct Connection::Impl {
    std::shared_ptr<Session> session;
    DbPtr db;
    FileDescriptor lockFd;
};

Connection::Connection() : d(std::make_unique<Impl>()) {}

Connection::~Connection()
{
    Close();
}

void Connection::Open(const QString &connectionString, const QString &, const QString &, int)
{
    if (State() == adStateOpen)
        throw Error(errc::AlreadyOpen,
                    QStringLiteral("Cannot open the connection: it is already open."));
    if (!connectionString.isEmpty())
        ConnectionString = connectionString;
    const QString path = DataSource();
    if (path.isEmpty())
        throw Error(errc::FileMissing,
                    QStringLiteral("Cannot open the phone book: the connection string names no "
                                   "file (no Data Source).") +
                        createAdvice(QStringLiteral("database.mdb")));

    FileDescriptor fd = checkFile(path);

    // SQLite gets the absolute path: a relative name such as ":memory:" must stay a file.
    const QByteArray native = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(native.constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE, nullptr);
    DbPtr db(raw);
    if (rc != SQLITE_OK) {
        const int code = raw ? sqlite3_extended_errcode(raw) : rc;
        if (isLock(code))
            throw lockedOpenError(code, path);
        const QString text = QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        throw Error(code, describe(openOp(), path, plainCause(code), text) + createAdvice(path));
    }
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), 2000);
    try {
        check(db.get(),
              sqlite3_exec(db.get(), "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr),
              openOp(), path);
        schema::verify(db.get(), path);
    } catch (const Error &e) {
        // SQLite's own failures of a bad file get the advice too; a lock its own.
        throw withCreateAdvice(e, path);
    }

    takeInUseLock(fd.get());
    d->db = std::move(db);
    d->lockFd = std::move(fd);
    d->session = std::make_shared<Session>();
    d->session->db = d->db.get();
    d->session->path = path;
}

int Connection::State() const
{
    return d->db ? adStateOpen : adStateClosed;
}

void Connection::Close()
{
    if (d->session)
        d->session->db = nullptr;
    d->session.reset();
    // The database first: closing our descriptor must not happen while SQLite holds locks.
    d->db.reset();
    d->lockFd.reset();
}

QString Connection::DataSource() const
{
    return dataSourceOf(ConnectionString);
}

sqlite3 *Connection::handle() const
{
    return d->db.get();
}

std::shared_ptr<detail::Session> Connection::session() const
{
    return d->session;
}

} // namespace store
