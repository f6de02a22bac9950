/*
 * Opens, checks and creates phone book databases through SQLite and turns its errors into Failure.
 * An existing book goes through openPhoneBook(), which diagnoses the file before opening it and
 * verifies the schema afterwards. A new one is built by createPhoneBook() in the temporary of a
 * NewFile and closed by closeNewPhoneBook() before that file is committed.
 */
#include "tools/database/phonebook_db.h"

#include "store/error.h"
#include "store/inspect.h"
#include "store/inuse.h"
#include "store/schema.h"
#include "tools/database/files.h"
#include "tools/database/leftovers.h"
#include "tools/database/soundness.h"
#include "tools/report/failure.h"

#include <QString>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {

std::string defaultDatabasePath()
{
    std::string buffer(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path without an error and adds no NUL, so a completely filled buffer is
    // treated as a failure and the length is taken from n.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
        throw Failure("cannot find the folder of this program (/proc/self/exe); name the "
                      "database file on the command line");
    buffer.resize(static_cast<std::size_t>(n));
    return directoryOf(buffer) + "/database.mdb";
}

namespace {

std::string sqliteWords(sqlite3 *db)
{
    // sqlite3_open_v2 gives no handle when it cannot allocate one, so there is none to ask for a
    // message.
    return db ? sqlite3_errmsg(db) : "out of memory";
}

} // namespace

void sqliteFailure(sqlite3 *db, const std::string &what)
{
    throw Failure(what + ": " + sqliteWords(db));
}

Db openDatabase(const std::string &path, int flags, std::string *why)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_EXRESCODE, nullptr);
    // SQLite usually returns a handle even when opening fails. Taking ownership before the check
    // releases it on both paths and lets its message be read.
    Db db(raw);
    if (rc != SQLITE_OK) {
        if (why)
            *why = sqliteWords(db.get());
        return {};
    }
    // Triggers and views of the file run only with what the file itself may do.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    return db;
}

Stmt tryPrepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        return {};
    return Stmt(raw);
}

Stmt prepare(sqlite3 *db, const char *sql)
{
    Stmt stmt = tryPrepare(db, sql);
    // The message belongs to the latest call on the connection, so it must be fetched before
    // anything else uses it.
    if (!stmt)
        sqliteFailure(db, std::string("preparing \"") + sql + "\"");
    return stmt;
}

void exec(sqlite3 *db, const char *sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        sqliteFailure(db, sql);
}

Db openPhoneBook(const std::string &path, bool writable)
{
    leftovers::removeStale(path);
    // The same diagnosis, in the same words, as the phone book's own start-up.
    store::checkPhoneBookFile(QString::fromStdString(path));
    const bool readWrite = writable || readerNeedsWrite(path);
    std::string why;
    Db db = openDatabase(path, readWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, &why);
    if (!db)
        throw Failure(path + ": cannot open: " + why);
    // SQLite falls back to reading only when a file is write-protected and still reports success,
    // so a writer has to ask. A reader opened with write access for its own needs is not refused.
    if (writable && sqlite3_db_readonly(db.get(), "main") == 1)
        throw Failure(path + ": the file may be read but not written (check its permissions)");
    // From here on a statement that meets another program's lock waits up to two seconds before it
    // fails.
    sqlite3_busy_timeout(db.get(), 2000);
    // A file of the wrong shape raises store::Error; the command runner reports its
    // description.
    store::schema::verify(db.get(), QString::fromStdString(path));
    return db;
}

std::uint64_t personCount(sqlite3 *db)
{
    Stmt count = prepare(db, "SELECT count(*) FROM TBL_PERSON");
    return sqlite3_step(count.get()) == SQLITE_ROW
               ? static_cast<std::uint64_t>(sqlite3_column_int64(count.get(), 0))
               : 0;
}

void refuseIfInUse(const std::string &path)
{
    if (store::isOpenByPhoneBook(QString::fromStdString(path)))
        throw Failure(path + ": the phone book has this file open; it would not see the changes. "
                             "Close the phone book and try again");
}

// With the variable set to a folder, this creates "waiting" there and then looks for "go" up to
// 6000 times, 10 ms apart, so for about a minute. Without it the check runs at once.
void recheckIfInUse(const std::string &path)
{
    if (const char *folder = std::getenv("ZORVEK_TEST_BEFORE_RECHECK"); folder && *folder) {
        const std::string waiting = std::string(folder) + "/waiting";
        const std::string go = std::string(folder) + "/go";
        const int fd = ::open(waiting.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        for (int i = 0; i < 6000 && ::access(go.c_str(), F_OK) != 0; ++i)
            ::usleep(10000);
    }
    refuseIfInUse(path);
}

Db createPhoneBook(const NewFile &file)
{
    std::string why;
    // The create flag is not needed: mkstemp has already made the file, and SQLite takes an empty
    // file for an empty database.
    Db db = openDatabase(file.tempPath(), SQLITE_OPEN_READWRITE, &why);
    if (!db)
        throw Failure(file.tempPath() + ": cannot create the database: " + why);
    // Nobody else sees this file before it is complete and synced, so the bulk write needs no
    // journal; the finished file uses the rollback journal (DELETE), SQLite's default, which
    // is not stored in the file.
    exec(db.get(), "PRAGMA journal_mode=OFF");
    exec(db.get(), "PRAGMA synchronous=OFF");
    // A negative size is in KiB, so this allows 64 MiB of cache.
    exec(db.get(), "PRAGMA cache_size=-65536");
    exec(db.get(), store::schema::CreateTable);
    return db;
}

void closeNewPhoneBook(Db db, const std::string &path)
{
    // sqlite3_close refuses while a prepared statement is still open, so the caller must finalise
    // its statements first.
    if (sqlite3_close(db.release()) != SQLITE_OK)
        throw Failure(path + ": cannot close the new database");
}

} // namespace tool
