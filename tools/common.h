#pragma once

// Pieces every command of the tool shares: its failure type, argument reading, paths, the
// SQLite handles, the new-file procedure, the in-use check and the progress bar.

#include "common/error.h"

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

// A failure that ends the command: the text goes to stderr, the status is the exit code and
// the failure's number. The text keeps its bytes as given (a path need not be UTF-8).
class Failure : public common::NumberedError {
public:
    explicit Failure(const std::string &text, int status = 1)
        : common::NumberedError(status, QString::fromStdString(text)), m_text(text)
    {
    }
    int status() const { return number(); }
    const std::string &text() const { return m_text; }

private:
    std::string m_text;
};

// A mistake in the command line (exit status 2).
[[noreturn]] void usageError(const std::string &text);

// Options and operands of one command. Options take a value ("--format csv" or
// "--format=csv") or none; "--" ends the options.
class Arguments {
public:
    Arguments(std::vector<std::string> args, std::vector<std::string> valueOptions,
              std::vector<std::string> flagOptions);
    bool flag(std::string_view name) const;
    std::optional<std::string> value(std::string_view name) const;
    const std::vector<std::string> &operands() const { return m_operands; }
    // Fails unless the operand count is within [min, max].
    void expectOperands(std::size_t min, std::size_t max) const;

private:
    std::vector<std::pair<std::string, std::string>> m_options;
    std::vector<std::string> m_operands;
};

// `database.mdb` in the folder of the tool's own executable (the real file, after symlinks).
std::string defaultDatabasePath();

// What the first bytes of a file say it is.
enum class FileKind { Missing, NotRegular, Empty, SQLite, Jet, Other };
FileKind fileKind(const std::string &path);

// True when the path names anything (also a dangling symlink).
bool pathExists(const std::string &path);
std::string directoryOf(const std::string &path);
std::string baseNameOf(const std::string &path);

// Reads a whole file; Failure with the path when it cannot.
std::string readFile(const std::string &path);

// --- SQLite handles ------------------------------------------------------------------------
struct DbClose {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

Stmt prepare(sqlite3 *db, const char *sql);
void exec(sqlite3 *db, const char *sql);
[[noreturn]] void sqliteFailure(sqlite3 *db, const std::string &what);

// Opens an existing phone book file after checking what it is and its table, with a clear
// failure for a missing, foreign, old Jet or damaged file.
Db openPhoneBook(const std::string &path, bool writable);

// Refuses (Failure) when the phone book program has the file open.
void refuseIfInUse(const std::string &path);

// --- A new file, written in full beside its final name and then renamed into place --------
class NewFile {
public:
    // `finalPath` must not exist yet (Failure otherwise), unless `replacing`.
    explicit NewFile(std::string finalPath, bool replacing = false);
    ~NewFile(); // removes the temporary file unless committed
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    const std::string &tempPath() const { return m_temp; }
    // Syncs the temporary file and moves it to the final name; fails if that name was taken
    // meanwhile. With `keepOldAs`, the existing final file is first linked to that name and
    // then replaced atomically.
    void commit(const std::string &keepOldAs = {});

private:
    std::string m_final;
    std::string m_temp;
    bool m_done = false;
};

// Creates an empty phone book (the table only) at the temporary path of `file`, fast
// settings for the bulk write; the caller closes it before commit.
Db createPhoneBook(const NewFile &file);

// --- Progress on stderr: a bar when stderr is a terminal, nothing otherwise --------------------
class Progress {
public:
    Progress(std::string label, std::uint64_t total);
    ~Progress();
    void update(std::uint64_t done);
    // Ends the bar's line, so that what follows starts on a line of its own.
    void finish();
    void setTotal(std::uint64_t total) { m_total = total; }

private:
    std::string m_label;
    std::uint64_t m_total;
    bool m_enabled;
    bool m_drawn = false;
    std::int64_t m_last = 0;
};

// --- UTF-8 --------------------------------------------------------------------------------
// Offset of the first byte that is not part of well-formed UTF-8 (or of a NUL), or npos.
std::size_t invalidUtf8At(std::string_view text);
// Line number (1-based) of `offset` in `text`.
std::size_t lineAt(std::string_view text, std::size_t offset);

} // namespace tool
