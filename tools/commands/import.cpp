/*
 * Reads contact records from a CSV or vCard file and either inserts them into TBL_PERSON within
 * one write transaction or, in a dry run, prints them as CSV. runImport checks the database first,
 * then decodes the file, and hands a format reader and a sink to readAhead. The sink drops one
 * copy of the protected record and passes the others to insertRecord or printRecord. The commit
 * comes last, once the insert statement is gone and the in-use check has been repeated, so a
 * failure before it adds nothing.
 */
#include "store/error.h"
#include "tools/commands/cli.h"
#include "tools/commands/commands.h"
#include "tools/database/files.h"
#include "tools/database/objects.h"
#include "tools/database/phonebook_db.h"
#include "tools/database/soundness.h"
#include "tools/formats/csv.h"
#include "tools/formats/import_text.h"
#include "tools/formats/read_ahead.h"
#include "tools/formats/vcard.h"
#include "tools/report/progress.h"
#include "tools/sync/state.h"

#include <cstdio>

namespace tool {
namespace {

constexpr char help[] =
    R"(Usage: zorvek-phonebook-db import [--format csv|vcard] [--dry-run] [--strict]
                                   [--separator C] [--encoding NAME] FILE [DB]

Adds the persons of FILE to the database DB (default: database.mdb beside this program) as
new records with new keys, all in one transaction: either every record is added or, on any
error, none. Key 1, the protected record, is never touched; a record exactly equal to it
(as in an export of a database) is skipped once. Empty fields become Null.

  csv    fields separated by commas, semicolons or tabs (as the header line shows), CRLF or
         LF line ends, a header line: ours (Full Name,Phone,EMail,Address,Description) or
         that of a common contact export: first, middle and last name are joined into the
         full name, the address parts are joined by line breaks, notes become the
         description. Columns that feed nothing are listed.
  vcard  vCard 2.1, 3.0 and 4.0, several cards per file: FN (else N, else ORG), TEL, EMAIL,
         the address (ADR's LABEL, else LABEL, else the ADR parts joined by line breaks) and
         NOTE; quoted-printable and CHARSET are understood, photos are skipped.

Of several phones, e-mail addresses or addresses the record keeps the preferred one, else
the first that is not a fax or pager; the others are added to the description, each on a
line of its own ("Mobile: ...", "Work e-mail: ..."). Empty values are passed over. Line
breaks are stored as LF. A record without any text is not added.

The encoding is UTF-8, UTF-16 or UTF-32 by a byte-order mark, else the one given with
--encoding, else UTF-8 when the file is valid UTF-8, else detected (Windows-1252, Latin-1,
Shift_JIS, UTF-16 without a mark, ...). The summary says which was used.

A line that cannot be read (a comment, a bare name, text outside a card, a value that cannot
be decoded) is skipped with a warning naming its card and line, and the rest is imported.

Options:
  --format F       csv or vcard (default: from the file's name, .vcf or .vcard, or its content)
  --dry-run        change nothing; print the records that would be added, as CSV, on stdout
  --strict         refuse the file at the first line that cannot be read
  --separator C    the CSV field separator: a character, or "tab"
  --encoding NAME  the file's encoding (for a vCard: of the values that name no CHARSET)
  --help           show this text

The phone book must not have DB open (it would not see the new records).
)";

// The name decides first and the content only when the name does not: a file called list.csv that
// starts with BEGIN:VCARD still counts as a vCard.
bool looksLikeVcard(const std::string &file, std::string_view data)
{
    std::string lower;
    // Only A to Z are changed, whatever the locale, so the bytes of a non-ASCII name stay as they
    // are.
    for (char c : file)
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    for (const char *suffix : {".vcf", ".vcard"}) {
        const std::string_view s(suffix);
        // The size test keeps the subtraction from wrapping on names shorter than the suffix.
        // "a.vcf" has 5 bytes and ".vcf" has 4, so the comparison starts at offset 1.
        if (lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0)
            return true;
    }
    // A UTF-8 byte-order mark is not in the whitespace set below, so left in place it would become
    // the start of head and hide the BEGIN line.
    if (data.substr(0, 3) == "\xEF\xBB\xBF")
        data.remove_prefix(3);
    const auto start = data.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return false;
    // 11 is the length of BEGIN:VCARD. substr gives fewer bytes when the data ends sooner, and the
    // comparison then simply fails.
    std::string head(data.substr(start, 11));
    for (char &c : head)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return head == "BEGIN:VCARD";
}

// A copy of the protected record, taken once before the import and compared with incoming records
// until one matches.
struct Protected {
    bool present = false;
    std::string txt[vocab::TextColumnCount];
    bool null[vocab::TextColumnCount] = {};

    bool equals(const Record &r) const
    {
        // A database without key 1 has nothing to compare with, so no record is skipped.
        if (!present)
            return false;
        // Two Nulls match without a look at the texts, and a Null never matches a text. Texts must
        // agree byte for byte: "Ann" and "Ann " differ.
        for (int i = 0; i < vocab::TextColumnCount; ++i)
            if (null[i] != r.null[i] || (!null[i] && txt[i] != r.txt[i]))
                return false;
        return true;
    }
};

Protected readProtected(sqlite3 *db)
{
    Protected p;
    // Result column i lands at index i, so this column order has to stay the same as in the INSERT
    // of runImport, or equals() would compare different fields.
    Stmt stmt = prepare(db, "SELECT TXT0, TXT1, TXT2, TXT3, TXT4 FROM TBL_PERSON "
                            "WHERE TBL_PERSON_ID = ?1");
    sqlite3_bind_int(stmt.get(), 1, vocab::ProtectedKey);
    if (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        p.present = true;
        for (int i = 0; i < vocab::TextColumnCount; ++i) {
            // The text is fetched before its length: sqlite3_column_bytes then counts the bytes of
            // this same UTF-8 form. The pointer lasts only until the next step, hence the copy.
            const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), i));
            // A stored empty string counts as Null, because the import turns empty fields into
            // Null; otherwise an exported copy of the record would not match.
            p.null[i] = t == nullptr || *t == '\0';
            if (t)
                p.txt[i].assign(t, static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), i)));
        }
    }
    return p;
}

// Gives "0 records", "1 record", "2 records"; the noun must be one that takes a plain s.
std::string count(std::uint64_t n, const char *what)
{
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// The rest of the summary line: what was left out or moved, and the encoding.
std::string summary(const ReadCounts &c, const std::string &encoding)
{
    return count(c.emptySkipped, "empty record") + " skipped, " + count(c.moved, "value") +
           " moved into the Description, " + count(c.warnings, "line") +
           " skipped with warnings; encoding " + encoding;
}

std::string place(const Record &r, bool vcard)
{
    if (vcard)
        return "card " + std::to_string(r.card) + " (line " + std::to_string(r.line) + ")";
    return "line " + std::to_string(r.line);
}

// The write transaction for the whole import; a file another program writes is refused.
void beginWriting(std::optional<store::Transaction> &tx, sqlite3 *db, const std::string &path)
{
    // The folder is synced once the journal is gone, so a power cut cannot bring the journal
    // back and undo an import reported done.
    exec(db, "PRAGMA synchronous=EXTRA");
    // A negative cache_size is in KiB, so this allows 64 MiB of pages.
    exec(db, "PRAGMA cache_size=-65536");
    try {
        // Built in place inside the optional; if the constructor throws, tx stays empty and there
        // is nothing to roll back.
        tx.emplace(db, QStringLiteral("add records to"), QString::fromStdString(path));
    } catch (const store::Error &e) {
        // The low byte of an extended SQLite code is its primary code. SQLITE_BUSY_SNAPSHOT is
        // 517, and 517 & 0xFF is 5, SQLITE_BUSY, so the busy variants get the same message.
        if ((e.number() & 0xFF) == SQLITE_BUSY)
            throw Failure(path + ": another program is writing to the file; try again later");
        throw;
    }
}

// The dry run: one record as CSV, stdout written every megabyte.
void printRecord(std::string &out, const Record &r)
{
    // The views point into r and are used only within this call. A Null goes out as an empty
    // field.
    std::string_view txt[vocab::TextColumnCount];
    for (int i = 0; i < vocab::TextColumnCount; ++i)
        txt[i] = r.null[i] ? std::string_view() : std::string_view(r.txt[i]);
    csv::appendRow(out, txt);
    // Tested after the row is appended, so a row is never split between two writes. What remains
    // below the limit is written by runImport after the last record.
    if (out.size() > (1 << 20)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
    }
}

// False when SQLite refused the row.
bool insertRecord(sqlite3_stmt *insert, const Record &r)
{
    // SQLite numbers parameters from 1, hence i + 1. SQLITE_STATIC means it keeps the pointer
    // without copying, so r must not change before the step is done.
    for (int i = 0; i < vocab::TextColumnCount; ++i) {
        if (r.null[i])
            sqlite3_bind_null(insert, i + 1);
        else
            sqlite3_bind_text(insert, i + 1, r.txt[i].data(), static_cast<int>(r.txt[i].size()),
                              SQLITE_STATIC);
    }
    const bool done = sqlite3_step(insert) == SQLITE_DONE;
    // The reset readies the statement for the next record but leaves the old bindings. They point
    // into a record that may be gone by then, so each call must bind every column again before it
    // steps.
    sqlite3_reset(insert);
    return done;
}

// Only the CSV reader is given the list, so a vCard import prints nothing here.
void reportIgnored(const std::string &file, const std::vector<std::string> &ignored)
{
    if (ignored.empty())
        return;
    std::string list;
    for (const auto &name : ignored)
        list += (list.empty() ? "" : ", ") + name;
    std::fprintf(stderr, "%s: columns not imported: %s\n", file.c_str(), list.c_str());
}

} // namespace

int runImport(const std::vector<std::string> &args)
{
    // Comes before the arguments are parsed, so --help works without the FILE that expectOperands
    // demands.
    if (printHelpIfAsked(args, help))
        return 0;
    Arguments a(args, {"--format", "--separator", "--encoding"}, {"--dry-run", "--strict"});
    a.expectOperands(1, 2);
    const bool dryRun = a.flag("--dry-run");
    const std::string file = a.operands()[0];
    const std::string path = a.operands().size() > 1 ? a.operands()[1] : defaultDatabasePath();
    const std::optional<std::string> format = a.value("--format");
    if (format && *format != "csv" && *format != "vcard")
        usageError("--format must be csv or vcard, not \"" + *format + "\"");
    ReadOptions options;
    options.strict = a.flag("--strict");
    // The length is in bytes, so a separator outside ASCII is refused: "é" takes two bytes in
    // UTF-8. The quote and the line-end characters are refused because CSV gives them a meaning of
    // their own.
    if (const auto separator = a.value("--separator")) {
        if (*separator == "tab" || *separator == "\\t")
            options.separator = '\t';
        else if (separator->size() == 1 && *separator != "\"" && *separator != "\n" &&
                 *separator != "\r")
            options.separator = (*separator)[0];
        else
            usageError("--separator must be one character or \"tab\", not \"" + *separator + "\"");
    }
    const std::optional<std::string> encodingName = a.value("--encoding");

    // A dry run asks for no write access and passes over the in-use and trigger checks, but the
    // damage check below applies to both modes.
    Db db = openPhoneBook(path, !dryRun);
    if (!dryRun) {
        refuseIfInUse(path);
        refuseTriggers(db.get(), path);
    }
    refuseDamaged(db.get(), path, "nothing was added");
    ImportText text = decodeWideText(readFile(file), encodingName, file);
    // The format is settled between the two decoding steps: looksLikeVcard compares single bytes,
    // which UTF-16 text would defeat, and decodeNarrowText needs the answer. An explicit --format
    // overrides the guess.
    const bool vcard = format ? *format == "vcard" : looksLikeVcard(file, text.data);
    decodeNarrowText(text, vcard, encodingName, file);
    // A reference, not a copy: text must stay alive and unchanged until the reader is done.
    const std::string &data = text.data;
    options.valueCharset = text.valueCharset;
    options.valueCharsetForced = text.valueCharsetForced;
    options.validUtf8 = text.validUtf8;
    // Warnings go to stderr, so the stdout of a dry run holds nothing but CSV.
    options.warn = [](const std::string &warning) {
        std::fprintf(stderr, "%s\n", warning.c_str());
    };
    const Protected author = readProtected(db.get());
    bool authorSkipped = false;

    // Declaration order matters here. Locals are destroyed in reverse, so on an exception the
    // statement goes before the transaction, and the transaction before the database handle it
    // uses.
    std::optional<store::Transaction> tx;
    Stmt insert;
    sync::ImportedUids uids(db.get(), path); // for the first sync to pair records and cards
    if (!dryRun) {
        beginWriting(tx, db.get(), path);
        // The key column is left out, so SQLite assigns the key, and the sink reads it back to
        // file the record's UID under it.
        insert = prepare(db.get(), "INSERT INTO TBL_PERSON(TXT0, TXT1, TXT2, TXT3, TXT4) "
                                   "VALUES(?1, ?2, ?3, ?4, ?5)");
    }
    std::string out;
    if (dryRun)
        csv::appendHeader(out);

    Progress progress("import", data.size());
    std::uint64_t added = 0;
    std::uint64_t rows = 0;
    const RecordSink sink = [&](Record &r, std::size_t consumed) {
        // True at each 16384th row, which keeps the progress bar from slowing the import. The
        // skipped protected record counts in rows but not in added.
        if ((++rows & 0x3FFF) == 0)
            progress.update(consumed);
        // Only the first match is dropped. If the file holds the same record twice, the second is
        // added like any other.
        if (!authorSkipped && author.equals(r)) {
            authorSkipped = true;
            std::fprintf(stderr, "%s: %s: skipped, the same as the protected record (key 1)\n",
                         file.c_str(), place(r, vcard).c_str());
            return;
        }
        ++added;
        // sqliteFailure does not return, so a refused row ends the import. The UID is kept
        // straight after its own insert, because sqlite3_last_insert_rowid reports the latest
        // insert on the handle.
        if (dryRun)
            printRecord(out, r);
        else if (!insertRecord(insert.get(), r))
            sqliteFailure(db.get(),
                          path + ": adding the record of " + file + ", " + place(r, vcard));
        else
            uids.keep(sqlite3_last_insert_rowid(db.get()), r.uid);
    };

    std::vector<std::string> ignored;
    ReadCounts counts;
    try {
        // The reader must pass its records to the RecordSink it is handed, not to sink directly,
        // so that they go through readAhead.
        readAhead(
            [&](const RecordSink &records) {
                if (vcard)
                    vcard::read(data, file, records, options, counts);
                else
                    csv::read(data, file, records, ignored, options, counts);
            },
            sink);
    } catch (...) {
        insert.reset();
        throw; // the transaction rolls back
    }
    // Short files never reach the 16384 rows at which the sink updates the bar, so it is brought
    // to the full size here.
    progress.update(data.size());
    progress.finish();
    // Names the encoding of the values only if some were read in it and it is known; otherwise the
    // summary shows the one for the whole text.
    const std::string &encodingUsed = counts.valuesInCharset > 0 && !text.valueEncoding.empty()
                                          ? text.valueEncoding
                                          : text.encoding;

    reportIgnored(file, ignored);
    if (dryRun) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fprintf(stderr, "%s: would add %s to %s (dry run: nothing written); %s\n",
                     file.c_str(), count(added, "record").c_str(), path.c_str(),
                     summary(counts, encodingUsed).c_str());
        return 0;
    }
    // No statement of the import may be left on the handle when the commit runs.
    insert.reset();
    // The phone book may have opened the file while the records were read.
    recheckIfInUse(path);
    // Rewrapped so that the message also says the database is unchanged.
    try {
        tx->commit();
    } catch (const store::Error &e) {
        throw Failure(e.description().toStdString() + " Nothing was added.");
    }
    std::fprintf(stderr, "%s: added %s to %s; %s\n", file.c_str(), count(added, "record").c_str(),
                 path.c_str(), summary(counts, encodingUsed).c_str());
    return 0;
}

} // namespace tool
