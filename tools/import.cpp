/*
 * Adds the records of a CSV or vCard file to the phone book in one transaction, or prints them as
 * CSV in a dry run. runImport checks the options and the database, loads the whole input as UTF-8
 * and settles its format, then gives the reader a sink that receives the records one by one and
 * compares, prints or inserts them. The transaction starts before the reader does and is committed
 * after a second in-use check, so an exception in between leaves the database unchanged.
 */
#include "store/error.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/csv.h"
#include "tools/files.h"
#include "tools/objects.h"
#include "tools/phonebook_db.h"
#include "tools/progress.h"
#include "tools/soundness.h"
#include "tools/vcard.h"

#include <QStringDecoder>

#include <cstdio>

namespace tool {
namespace {

constexpr char help[] =
    R"(Usage: zorvek-phonebook-db import [--format csv|vcard] [--dry-run] FILE [DB]

Adds the persons of FILE to the database DB (default: database.mdb beside this program) as
new records with new keys, all in one transaction: either every record is added or, on any
error, none. Key 1, the protected record, is never touched; a record exactly equal to it
(as in an export of a database) is skipped once. Empty fields become Null.

  csv    UTF-8 (a byte-order mark is accepted), CRLF or LF line ends, a header line: ours
         (Full Name,Phone,EMail,Address,Description) or that of a common contact export:
         first, middle and last name are joined into the full name, the first phone and
         e-mail that is not empty are taken, the address parts are joined by line breaks and
         notes become the description. Columns that feed nothing are listed.
  vcard  vCard 2.1, 3.0 and 4.0, several cards per file: FN (or N), the first TEL and EMAIL,
         the address (ADR's LABEL, else LABEL, else the ADR parts joined by line breaks) and
         NOTE; quoted-printable and CHARSET are understood, photos are skipped.

Options:
  --format F   csv or vcard (default: from the file's name, .vcf or .vcard, or its content)
  --dry-run    change nothing; print the records that would be added, as CSV, on stdout
  --help       show this text

The phone book must not have DB open (it would not see the new records).
)";

// A matching suffix settles it without a look at the content; with any other name the content
// decides, so a .csv file that begins with a card is still read as vCard.
bool looksLikeVcard(const std::string &file, std::string_view data)
{
    std::string lower;
    for (char c : file)
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    for (const char *suffix : {".vcf", ".vcard"}) {
        const std::string_view s(suffix);
        // The size test comes first because the subtraction would wrap around for a name shorter
        // than the suffix. For "a.VCF", lowered to "a.vcf", the comparison starts at 5 - 4 = 1.
        if (lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0)
            return true;
    }
    // Only this function's view skips the byte-order mark; the reader still gets it.
    if (data.substr(0, 3) == "\xEF\xBB\xBF")
        data.remove_prefix(3);
    const auto start = data.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return false;
    std::string head(data.substr(start, 11));
    for (char &c : head)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return head == "BEGIN:VCARD";
}

struct Protected {
    bool present = false;
    std::string txt[vocab::TextColumnCount];
    bool null[vocab::TextColumnCount] = {};

    // Null and text never match each other, and two Nulls match whatever their txt holds.
    bool equals(const Record &r) const
    {
        if (!present)
            return false;
        for (int i = 0; i < vocab::TextColumnCount; ++i)
            if (null[i] != r.null[i] || (!null[i] && txt[i] != r.txt[i]))
                return false;
        return true;
    }
};

Protected readProtected(sqlite3 *db)
{
    Protected p;
    Stmt stmt = prepare(db, "SELECT TXT0, TXT1, TXT2, TXT3, TXT4 FROM TBL_PERSON "
                            "WHERE TBL_PERSON_ID = ?1");
    sqlite3_bind_int(stmt.get(), 1, vocab::ProtectedKey);
    if (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        p.present = true;
        for (int i = 0; i < vocab::TextColumnCount; ++i) {
            const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), i));
            // An empty text counts as Null, as it does for imported fields; otherwise a protected
            // record with an empty column would not be recognized in its own export.
            p.null[i] = t == nullptr || *t == '\0';
            // The byte count is asked for after the text, so it is the length of the UTF-8 form,
            // and the copy is made before the statement goes away with its memory.
            if (t)
                p.txt[i].assign(t, static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), i)));
        }
    }
    return p;
}

std::string place(const Record &r, bool vcard)
{
    if (vcard)
        return "card " + std::to_string(r.card) + " (line " + std::to_string(r.line) + ")";
    return "line " + std::to_string(r.line);
}

// The input as UTF-8. Some programs save contacts as UTF-16 with a byte-order mark; the
// readers take UTF-8.
std::string readInput(const std::string &file)
{
    std::string data = readFile(file);
    if (data.size() >= 2 &&
        (data.compare(0, 2, "\xFF\xFE") == 0 || data.compare(0, 2, "\xFE\xFF") == 0)) {
        QStringDecoder utf16(data[0] == '\xFF' ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        const QString text =
            utf16(QByteArrayView(data.data() + 2, static_cast<qsizetype>(data.size() - 2)));
        if (utf16.hasError())
            throw Failure(file + ": not valid UTF-16 text");
        // From here on the format guess, the reader and the progress total all work on the
        // converted text, not on the bytes of the file.
        data = text.toStdString();
    }
    return data;
}

// The write transaction for the whole import; a file another program writes is refused.
void beginWriting(std::optional<store::Transaction> &tx, sqlite3 *db, const std::string &path)
{
    // The folder is synced once the journal is gone, so a power cut cannot bring the journal
    // back and undo an import reported done.
    exec(db, "PRAGMA synchronous=EXTRA");
    // A negative size counts KiB, so this is 64 MiB. Both settings precede the transaction, since
    // SQLite does not let synchronous change inside one.
    exec(db, "PRAGMA cache_size=-65536");
    try {
        tx.emplace(db, QStringLiteral("add records to"), QString::fromStdString(path));
    } catch (const store::Error &e) {
        // The low byte of an extended result code is the primary one: 517 (SQLITE_BUSY_SNAPSHOT) &
        // 0xFF is 5, SQLITE_BUSY.
        if ((e.number() & 0xFF) == SQLITE_BUSY)
            throw Failure(path + ": another program is writing to the file; try again later");
        throw;
    }
}

// The dry run: one record as CSV, stdout written every megabyte.
void printRecord(std::string &out, const Record &r)
{
    std::string_view txt[vocab::TextColumnCount];
    for (int i = 0; i < vocab::TextColumnCount; ++i)
        txt[i] = r.null[i] ? std::string_view() : std::string_view(r.txt[i]);
    csv::appendRow(out, txt);
    // Whatever is left below the megabyte stays in out; runImport writes it at the end.
    if (out.size() > (1 << 20)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
    }
}

// False when SQLite refused the row.
bool insertRecord(sqlite3_stmt *insert, const Record &r)
{
    // Every parameter is bound anew for each record. SQLITE_STATIC makes SQLite keep a pointer
    // into r instead of a copy, so r must stay unchanged until the step below is over.
    for (int i = 0; i < vocab::TextColumnCount; ++i) {
        if (r.null[i])
            sqlite3_bind_null(insert, i + 1);
        else
            sqlite3_bind_text(insert, i + 1, r.txt[i].data(), static_cast<int>(r.txt[i].size()),
                              SQLITE_STATIC);
    }
    const bool done = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    return done;
}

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
    if (printHelpIfAsked(args, help))
        return 0;
    Arguments a(args, {"--format"}, {"--dry-run"});
    a.expectOperands(1, 2);
    const bool dryRun = a.flag("--dry-run");
    const std::string file = a.operands()[0];
    const std::string path = a.operands().size() > 1 ? a.operands()[1] : defaultDatabasePath();
    const std::optional<std::string> format = a.value("--format");
    if (format && *format != "csv" && *format != "vcard")
        usageError("--format must be csv or vcard, not \"" + *format + "\"");

    // A dry run skips the in-use and trigger checks but keeps the damage check, the parsing and
    // the protected-record test, so it lists the same records an import would add.
    Db db = openPhoneBook(path, !dryRun);
    if (!dryRun) {
        refuseIfInUse(path);
        refuseTriggers(db.get(), path);
    }
    refuseDamaged(db.get(), path, "nothing was added");
    const std::string data = readInput(file);
    const bool vcard = format ? *format == "vcard" : looksLikeVcard(file, data);
    const Protected author = readProtected(db.get());
    bool authorSkipped = false;

    // Destruction runs in reverse order: first the statement, then the transaction, then the
    // database they both need.
    std::optional<store::Transaction> tx;
    Stmt insert;
    if (!dryRun) {
        beginWriting(tx, db.get(), path);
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
        // True for every 16384th record, so the progress display costs little per record.
        if ((++rows & 0x3FFF) == 0)
            progress.update(consumed);
        // Only the first match is skipped; a second record with the same contents is added like
        // any other.
        if (!authorSkipped && author.equals(r)) {
            authorSkipped = true;
            std::fprintf(stderr, "%s: %s: skipped, the same as the protected record (key 1)\n",
                         file.c_str(), place(r, vcard).c_str());
            return;
        }
        ++added;
        if (dryRun)
            printRecord(out, r);
        else if (!insertRecord(insert.get(), r))
            sqliteFailure(db.get(),
                          path + ": adding the record of " + file + ", " + place(r, vcard));
    };

    std::vector<std::string> ignored;
    try {
        if (vcard)
            vcard::read(data, file, sink);
        else
            csv::read(data, file, sink, ignored);
    } catch (...) {
        insert.reset();
        throw; // the transaction rolls back
    }
    progress.update(data.size());
    progress.finish();

    reportIgnored(file, ignored);
    if (dryRun) {
        // Writes the rest that printRecord has not written yet, which is just the header line when
        // the file had no records.
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fprintf(stderr, "%s: would add %llu record%s to %s (dry run: nothing written)\n",
                     file.c_str(), static_cast<unsigned long long>(added), added == 1 ? "" : "s",
                     path.c_str());
        return 0;
    }
    // The statement is finalized before the commit, and tx is set here because a dry run has
    // already returned.
    insert.reset();
    // The phone book may have opened the file while the records were read.
    refuseIfInUse(path);
    try {
        tx->commit();
    } catch (const store::Error &e) {
        throw Failure(e.description().toStdString() + " Nothing was added.");
    }
    std::fprintf(stderr, "%s: added %llu record%s to %s\n", file.c_str(),
                 static_cast<unsigned long long>(added), added == 1 ? "" : "s", path.c_str());
    return 0;
}

} // namespace tool
