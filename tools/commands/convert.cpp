/*
 * Converts an old Jet file into a new phone book database, or shows the result as CSV. runConvert
 * turns down unsuitable files and names first, then reads all rows into memory, where checkRows
 * sorts and tests them before any new file is begun. A dry run ends with printRows. Otherwise
 * writeRows fills the temporary file held by NewFile, and commit gives it its final name as the
 * last step that can fail, so an earlier failure leaves the old file in its place.
 */
#include "common/utf8.h"
#include "store/inspect.h"
#include "tools/commands/cli.h"
#include "tools/commands/commands.h"
#include "tools/database/files.h"
#include "tools/database/phonebook_db.h"
#include "tools/database/soundness.h"
#include "tools/formats/csv.h"
#include "tools/jet/jet.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace tool {
namespace {

constexpr char help[] =
    R"(Usage: zorvek-phonebook-db convert [--table NAME] [--dry-run] [--time-limit S] OLD.mdb [NEW]

Makes a phone book database of an old Access/Jet phone book file: the records of its table
TBL_PERSON with their keys, so the protected record stays key 1, in order of entry. The old
file is only read (with libmdb, in a separate process that is stopped after the time limit).

With NEW, the new database is written there (an existing file is not overwritten). Without
NEW, the old file is kept as OLD.mdb.jet and the new database takes its name, in one step.
Either way the new file is complete before it appears; a failure leaves nothing behind.

Options:
  --table NAME     read the table NAME instead: its AutoNumber key and its first five text
                   columns, in order, as full name, phone, e-mail, address and description
  --dry-run        change nothing; print the records that would be written, as CSV, on stdout
  --time-limit S   stop reading the old file after S seconds (default 60)
  --help           show this text
)";

// A damaged or foreign database is named as one, with the same words as every command, not
// just as "already a database".
void refuseDamagedDatabase(const std::string &path)
{
    const Db db = openPhoneBook(path, false);
    refuseDamaged(db.get(), path, "nothing was converted");
}

// Refuses, with its own words, any file but an old Access/Jet one.
void refuseUnlessJet(const std::string &old)
{
    const store::Inspection inspection = store::inspectFile(QString::fromStdString(old));
    switch (inspection.kind) {
    case store::FileKind::Missing:
        throw Failure(old + ": no such file");
    case store::FileKind::NotAFile:
        throw Failure(old + ": not a regular file");
    case store::FileKind::Unreadable:
        throw Failure(old + ": " + inspection.cause.toStdString());
    case store::FileKind::Empty:
        throw Failure(old + ": the file is empty (0 bytes), not an Access/Jet file");
    case store::FileKind::SQLite:
        // Comes before the general message because it throws a more exact one when the database is
        // damaged.
        refuseDamagedDatabase(old);
        throw Failure(old + ": already a phone book database (SQLite), not an old Access/Jet "
                            "file; nothing to convert");
    case store::FileKind::Other:
        throw Failure(old + ": not an Access/Jet file (its first bytes are not a Jet signature)");
    // The only kind that lets the conversion go on; the other cases end in a failure.
    case store::FileKind::Jet:
        break;
    }
}

// Sorts the caller's rows in place, so printRows and writeRows later receive them in key order.
// The first row that breaks a rule ends the whole conversion; no row is dropped silently.
void checkRows(const std::string &old, std::vector<jet::Row> &rows)
{
    // Keys are the order of entry in the new file; they must fit the program's 32-bit keys
    // and be unique.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const jet::Row &x, const jet::Row &y) { return x.key < y.key; });
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const jet::Row &r = rows[i];
        const std::string where = old + ": the row with key " + std::to_string(r.key);
        if (r.key < INT32_MIN || r.key > INT32_MAX)
            throw Failure(where + ": the key is beyond 32 bits");
        // Sorting has put equal keys side by side, so a look at the previous row is enough: 5, 1,
        // 5 becomes 1, 5, 5 and the third row is refused.
        if (i > 0 && rows[i - 1].key == r.key)
            throw Failure(where + ": the key is used twice");
        // Null columns are skipped. An empty text passes too and is turned into Null by writeRows.
        for (int c = 0; c < vocab::TextColumnCount; ++c)
            if (r.txt[c] && utf8::invalidAt(*r.txt[c]) != std::string::npos)
                throw Failure(where + ": TXT" + std::to_string(c) + " is not valid text");
    }
    // Only a note: the conversion continues and the exit status is not affected.
    if (std::none_of(rows.begin(), rows.end(),
                     [](const jet::Row &r) { return r.key == vocab::ProtectedKey; }))
        std::fprintf(stderr,
                     "%s: note: no record with key 1; the new file has no protected record\n",
                     old.c_str());
}

// The dry run: the records as CSV on stdout.
void printRows(const std::string &old, const std::vector<jet::Row> &rows)
{
    std::string out;
    csv::appendHeader(out);
    // Null and empty text both come out as an empty field, which fits the database, where both end
    // up as Null.
    for (const auto &r : rows) {
        std::string_view txt[vocab::TextColumnCount];
        for (int c = 0; c < vocab::TextColumnCount; ++c)
            txt[c] = r.txt[c] ? std::string_view(*r.txt[c]) : std::string_view();
        csv::appendRow(out, txt);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Goes to stderr so that redirected CSV does not contain it.
    std::fprintf(stderr, "%s: would write %zu records (dry run: nothing written)\n", old.c_str(),
                 rows.size());
}

// The records with their keys, into the temporary file of `file`.
void writeRows(const NewFile &file, const std::string &target, const std::vector<jet::Row> &rows)
{
    Db db = createPhoneBook(file);
    // All rows go into one transaction, so a failure at any row leaves none of them committed, and
    // SQLite need not sync the file for each insert.
    store::Transaction tx(db.get(), QStringLiteral("write the new phone book"),
                          QString::fromStdString(target));
    Stmt insert = prepare(db.get(), "INSERT INTO TBL_PERSON(TBL_PERSON_ID, TXT0, TXT1, TXT2, "
                                    "TXT3, TXT4) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    for (const auto &r : rows) {
        // The key is bound explicitly instead of being left to AUTOINCREMENT, which is how records
        // keep their old numbers, gaps included.
        sqlite3_bind_int64(insert.get(), 1, r.key);
        // Parameters count from 1 and ?1 is the key, so TXT0 goes to ?2 and TXT4 to ?6.
        // SQLITE_STATIC makes SQLite use the strings without copying; they belong to `rows`, which
        // stays unchanged until the insert has run.
        for (int c = 0; c < vocab::TextColumnCount; ++c) {
            // As the program stores it: an empty text is Null.
            if (!r.txt[c] || r.txt[c]->empty())
                sqlite3_bind_null(insert.get(), c + 2);
            else
                sqlite3_bind_text(insert.get(), c + 2, r.txt[c]->data(),
                                  static_cast<int>(r.txt[c]->size()), SQLITE_STATIC);
        }
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            sqliteFailure(db.get(), "writing the row with key " + std::to_string(r.key));
        // A reset keeps the old bindings. That does no harm because each round binds all columns
        // again, Null ones included; skipping the Nulls would carry over the previous row's text.
        sqlite3_reset(insert.get());
    }
    // SQLite cannot fully close a connection that still has an unfinalised statement, so this one
    // goes before the close below.
    insert.reset();
    tx.commit();
    // The connection is handed over and closed here, so that the file is finished before the
    // caller's commit moves it.
    closeNewPhoneBook(std::move(db), target);
}

} // namespace

int runConvert(const std::vector<std::string> &args)
{
    if (printHelpIfAsked(args, help))
        return 0;
    Arguments a(args, {"--table", "--time-limit"}, {"--dry-run"});
    a.expectOperands(1, 2);
    const std::string old = a.operands()[0];
    // With a single operand the new database takes the old file's own name, so the name that must
    // be free is keptAs, not target.
    const bool inPlace = a.operands().size() == 1;
    const std::string target = inPlace ? old : a.operands()[1];
    const std::string keptAs = old + ".jet";
    const bool dryRun = a.flag("--dry-run");
    const std::optional<std::string> table = a.value("--table");
    if (table && table->empty())
        usageError("--table needs a table name");
    int limit = 60;
    if (const auto s = a.value("--time-limit")) {
        // from_chars takes no leading blank or plus sign, and the test of p demands that the whole
        // text was used: "60s" stops at the "s" and is refused.
        const auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), limit);
        if (ec != std::errc() || p != s->data() + s->size() || limit < 1 || limit > 86400)
            usageError("--time-limit needs a number of seconds from 1 to 86400");
    }

    refuseUnlessJet(old);
    // A dry run writes no file, so it works even when NEW exists or the old file is in use.
    if (!dryRun) {
        if (inPlace) {
            if (pathExists(keptAs))
                throw Failure(keptAs + ": the file exists already; it is not overwritten (the "
                                       "old file would be kept under this name)");
            // Asked before the read, which may take up to the time limit, so that a busy file is
            // refused without a long wait.
            refuseIfInUse(old);
        } else if (pathExists(target)) {
            throw Failure(target + ": the file exists already; it is not overwritten");
        }
    }

    // With no --table the name is TBL_PERSON and the third argument is true; naming a table makes
    // it false, even if the name is the same.
    jet::Table data = jet::read(old, table.value_or("TBL_PERSON"), !table, limit);
    for (const auto &note : data.notes)
        std::fprintf(stderr, "%s: %s\n", old.c_str(), note.c_str());

    checkRows(old, data.rows);

    if (dryRun) {
        printRows(old, data.rows);
        return 0;
    }

    // Created only after all rows have passed their checks. The flag is true in place, where the
    // target exists already.
    NewFile file(target, inPlace);
    writeRows(file, target, data.rows);
    if (inPlace) {
        // The read and the write took time in which another program may have opened the old file,
        // so the question is asked again right before the swap.
        recheckIfInUse(old);
        file.commit(keptAs);
        std::fprintf(stderr, "%s: converted %zu records; the old file is kept as %s\n", old.c_str(),
                     data.rows.size(), keptAs.c_str());
    } else {
        file.commit();
        std::fprintf(stderr, "%s: converted %zu records into %s\n", old.c_str(), data.rows.size(),
                     target.c_str());
    }
    return 0;
}

} // namespace tool
