/*
 * Decides how a phone book file may be opened and whether its structure is damaged, before a
 * command relies on it. readerNeedsWrite looks at the raw files without SQLite, so it can run
 * before a connection exists and tell how that connection must be opened. The structure checks
 * need an open connection: structureProblems collects SQLite's findings as lines, damageWords puts
 * them into a phrase, and refuseDamaged throws a Failure around that phrase.
 */
#include "tools/database/soundness.h"

#include "tools/database/files.h"
#include "tools/database/phonebook_db.h"
#include "tools/report/failure.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {
namespace {

// Any failure counts as no match: a missing file, a symlink as the last path component
// (O_NOFOLLOW), or a file shorter than `at` + `n` bytes, where pread returns less than asked. `n`
// may be at most 16, the size of `head`.
bool startsWith(const std::string &path, const unsigned char *magic, std::size_t n, off_t at = 0)
{
    const store::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0)
        return false;
    unsigned char head[16] = {};
    return n <= sizeof head && ::pread(fd.get(), head, n, at) == ssize_t(n) &&
           std::memcmp(head, magic, n) == 0;
}

// The folder counts too, because SQLite creates and deletes the journal, -wal and -shm files
// there.
bool writable(const std::string &path)
{
    return ::access(path.c_str(), W_OK) == 0 && ::access(directoryOf(path).c_str(), W_OK) == 0;
}

} // namespace

bool readerNeedsWrite(const std::string &path)
{
    // A rollback journal that still holds its header: SQLite undoes that save on the first
    // read, and needs to write for it.
    static const unsigned char journalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    const std::string journal = path + "-journal";
    if (startsWith(journal, journalMagic, sizeof journalMagic)) {
        if (writable(path))
            return true;
        throw Failure(path + ": a save was interrupted (a crash or power cut left its journal, " +
                      journal +
                      "); the file is sound once that save is undone, and undoing it needs to "
                      "write the file and its folder, which you may not. Open it once as a user "
                      "who may write it (the phone book or this tool), then try again");
    }
    // WAL mode (header bytes 18 and 19 are 2): only a connection that may write removes the
    // -wal and -shm files when it closes.
    static const unsigned char walMode[2] = {2, 2};
    // A WAL file that may not be written raises no Failure, unlike the journal above: the caller
    // just gets false.
    return startsWith(path, walMode, 2, 18) && writable(path);
}

std::vector<std::string> structureProblems(sqlite3 *db, bool quick, std::size_t max)
{
    std::vector<std::string> out;
    const std::string sql = std::string(quick ? "PRAGMA quick_check(" : "PRAGMA integrity_check(") +
                            std::to_string(max) + ")";
    const Stmt stmt = tryPrepare(db, sql.c_str());
    // A check that cannot run is reported as a problem, so an empty result means that it ran to
    // its end and found nothing.
    if (!stmt) {
        out.push_back(sqlite3_errmsg(db));
        return out;
    }
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 0));
        // A report may hold several lines, led by "*** in database main ***".
        std::string text = t ? t : "";
        if (text == "ok")
            continue;
        std::size_t start = 0;
        // `end` is capped at the text's size, so the last line puts `start` one past it and ends
        // the loop.
        while (start <= text.size()) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            const std::string line = text.substr(start, end - start);
            if (!line.empty() && line.rfind("*** in database ", 0) != 0)
                out.push_back(line);
            start = end + 1;
        }
    }
    if (rc != SQLITE_DONE)
        out.push_back(sqlite3_errmsg(db));
    return out;
}

// `problems` must not be empty. Three of them give the first one's text and "; and 2 more".
std::string damageWords(const std::vector<std::string> &problems)
{
    std::string text = "the file is damaged (SQLite: " + problems.front();
    if (problems.size() > 1)
        text += "; and " + std::to_string(problems.size() - 1) + " more";
    return text + ")";
}

void refuseDamaged(sqlite3 *db, const std::string &path, const std::string &consequence)
{
    const std::vector<std::string> problems = structureProblems(db, true);
    if (!problems.empty())
        refuseDamaged(path, problems, consequence);
}

void refuseDamaged(const std::string &path, const std::vector<std::string> &problems,
                   const std::string &consequence)
{
    throw Failure(path + ": " + damageWords(problems) + "; " + consequence +
                  ". To save what can still be read into a new phone book, run: "
                  "zorvek-phonebook-db check --repair \"" +
                  path + "\"");
}

} // namespace tool
