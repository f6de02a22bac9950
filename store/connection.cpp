/*
 * Finds the phone book file named in a connection string, opens it with SQLite and keeps it open
 * until the connection is closed. Open takes the path from dataSourceOf, has the file checked,
 * opens and verifies the database in local variables, and moves them into the connection only at
 * the end. Impl then owns the database and a descriptor for the shared lock, while the Session
 * that record sets share holds a bare pointer which Close sets to null. requireWritable stands
 * apart: it works from a path alone and needs no open connection.
 */
#include "store/connection.h"

#include "store/detail.h"
#include "store/inspect.h"
#include "store/schema.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace store {

using namespace detail;

namespace {

const QString &openOp()
{
    static const QString op = QStringLiteral("open the phone book");
    return op;
}

// A shared lock that says "the phone book has this file open". Advisory only; a short
// exclusive probe by another program is waited out.
void takeInUseLock(int fd)
{
    // Fifty tries 2 ms apart wait about 100 ms in all; after that Open goes on without the lock.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Only EWOULDBLOCK, a conflicting lock held elsewhere, is worth another try; success and
        // other errors both end the wait.
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Strips one pair of matching outer quotes and halves the doubled quotes inside, so "a""b" becomes
// a"b. A value without such a pair is only trimmed.
QString unquote(QString value)
{
    value = value.trimmed();
    // A lone quote is both the first and the last character; the size test keeps it from counting
    // as a pair.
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
        // An item with no '=' before its ';' is skipped. In x;Data Source=a.mdb the key is
        // therefore read from behind the first ';' and not as "x;Data Source".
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
        // With "a;b.mdb";X=1 the scan passes the inner ';', stops behind the closing quote and
        // takes the next ';' as the end. A quote that is never closed runs to the end of the
        // string.
        if (v < n && (connectionString[v] == u'"' || connectionString[v] == u'\'')) {
            const QChar q = connectionString[v];
            end = v + 1;
            while (end < n) {
                if (connectionString[end] == q) {
                    // A doubled quote belongs to the value, so both characters are stepped over;
                    // unquote halves them later.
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
        // The first Data Source item wins; later ones are not looked at.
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
    // Left to themselves, the members of Impl would be destroyed in reverse order, lockFd before
    // db. Close releases them the right way round.
    Close();
}

void Connection::Open(const QString &connectionString, const QString &, const QString &, int)
{
    if (State() == adStateOpen)
        throw Error(errc::AlreadyOpen,
                    QStringLiteral("Cannot open the connection: it is already open."));
    // The new string stays in ConnectionString even when the open fails further down.
    if (!connectionString.isEmpty())
        ConnectionString = connectionString;
    const QString path = DataSource();
    if (path.isEmpty())
        throw Error(errc::FileMissing,
                    QStringLiteral("Cannot open the phone book: the connection string names no "
                                   "file (no Data Source).") +
                        createAdvice(QStringLiteral("database.mdb")));

    // Declared before db, so that a throw below destroys db first and this descriptor last, the
    // same order that Close keeps.
    FileDescriptor fd = checkPhoneBookFile(path);

    // SQLite gets the absolute path: a relative name such as ":memory:" must stay a file.
    const QByteArray native = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    sqlite3 *raw = nullptr;
    // Without SQLITE_OPEN_CREATE a file that has vanished since the check is an error and is not
    // created anew.
    const int rc = sqlite3_open_v2(native.constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE, nullptr);
    // SQLite may hand back a handle even when opening failed, so db takes it over before rc is
    // examined. A null handle means there was no memory for one, hence the fallbacks to rc below.
    DbPtr db(raw);
    if (rc != SQLITE_OK) {
        const int code = raw ? sqlite3_extended_errcode(raw) : rc;
        if (isLock(code))
            throw lockedOpenError(code, path);
        const QString text = QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        throw Error(code, describe(openOp(), path, plainCause(code), text) + createAdvice(path));
    }
    sqlite3_extended_result_codes(db.get(), 1);
    // Set before the first statement runs, so that verify too waits up to 2 seconds for another
    // program's lock before it fails.
    sqlite3_busy_timeout(db.get(), 2000);
    // Triggers and views of the file run only with what the file itself may do.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    try {
        // EXTRA also syncs the folder once the journal is removed: until then a power cut
        // could bring the journal back and undo a save that was already reported done.
        check(db.get(),
              sqlite3_exec(db.get(), "PRAGMA synchronous=EXTRA", nullptr, nullptr, nullptr),
              openOp(), path);
        schema::verify(db.get(), path);
    } catch (const Error &e) {
        // SQLite's own failures of a bad file get the advice too; a lock its own.
        throw withCreateAdvice(e, path);
    }

    // Reached only once verify has passed: a refused file leaves the members unset and State()
    // closed.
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
    // Record sets may still hold the session; with db null its isOpen() turns false for them. A
    // second Close finds nothing left to release.
    if (d->session)
        d->session->db = nullptr;
    d->session.reset();
    // The database first: closing our descriptor must not happen while SQLite holds locks.
    d->db.reset();
    // POSIX record locks belong to the whole process: closing any descriptor of a file drops them
    // all, even those taken through another descriptor.
    d->lockFd.reset();
}

QString Connection::DataSource() const
{
    // Parsed afresh on each call, so after a change to ConnectionString it can differ from the
    // session's path, which stays that of the opened file.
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

void requireWritable(const QString &path)
{
    const QString file = QFileInfo(path).absoluteFilePath();
    const QString folder = QFileInfo(file).absolutePath();
    const auto writable = [](const QString &p, int &err) {
        // AT_EACCESS tests the effective user, the same one that geteuid() names in the report
        // below.
        err = ::faccessat(AT_FDCWD, QFile::encodeName(p).constData(), W_OK, AT_EACCESS) == 0
                  ? 0
                  : errno;
        return err == 0;
    };
    int folderErr = 0;
    int fileErr = 0;
    // Both are tested before anything is decided, so that one report can name the folder and the
    // file together.
    const bool folderOk = writable(folder, folderErr);
    const bool fileOk = writable(file, fileErr);
    if (folderOk && fileOk)
        return;

    // Comes before the advice on owners and rights, since neither chown nor chmod helps on a
    // read-only file system.
    if (folderErr == EROFS || fileErr == EROFS)
        throw Error(errc::NotWritable,
                    describe(openOp(), path,
                             QStringLiteral("it lies on a disk that cannot be written (a "
                                            "read-only file system), so no change could be "
                                            "saved")) +
                        QStringLiteral(" Copy the folder \"%1\" to a disk you can write to and "
                                       "start the phone book from there.")
                            .arg(folder));

    const uid_t uid = ::geteuid();
    const passwd *entry = ::getpwuid(uid);
    const QString user = entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
    const QString where = !folderOk && !fileOk
                              ? QStringLiteral("to the file or in its folder \"%1\"").arg(folder)
                          : !folderOk ? QStringLiteral("in its folder \"%1\"").arg(folder)
                                      : QStringLiteral("to the file");
    const QString cause =
        QStringLiteral("you (user %1) may not write %2, so the phone book could not save any "
                       "change")
            .arg(user, where);

    // Whose are they? Someone else's want a new owner; the user's own only the write right.
    QStringList others;
    QStringList own;
    for (const auto &[p, ok] : {std::pair{folder, folderOk}, std::pair{file, fileOk}}) {
        if (ok)
            continue;
        struct stat st {};
        const QString quoted = u'"' + p + u'"';
        // A path that cannot be examined counts as someone else's. For user 1000, a folder of user
        // 0 and a write-protected file of their own yield both pieces of advice: chown for the
        // folder, chmod for the file.
        if (::stat(QFile::encodeName(p).constData(), &st) == 0 && st.st_uid == uid)
            own << quoted;
        else
            others << quoted;
    }
    QString advice;
    if (!others.isEmpty())
        advice += QStringLiteral(" Make %1 yours, for example: sudo chown %2 %3.")
                      .arg(others.size() > 1 ? QStringLiteral("them") : QStringLiteral("it"), user,
                           others.join(u' '));
    if (!own.isEmpty())
        advice += QStringLiteral(" Allow yourself to write %1: chmod u+w %2.")
                      .arg(own.size() > 1 ? QStringLiteral("them") : QStringLiteral("it"),
                           own.join(u' '));
    advice += QStringLiteral(" Or install the phone book into a folder of your own, such as "
                             "~/.local.");
    throw Error(errc::NotWritable, describe(openOp(), path, cause) + advice);
}

} // namespace store
