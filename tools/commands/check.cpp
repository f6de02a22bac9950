/*
 * Opens a phone book, looks at it inside one read transaction and collects findings as lines of
 * text in `problems`; without --repair that list alone decides between exit status 0 and 1.
 * runCheck first settles --repair, which hands the whole job to runRepair. Otherwise it goes from
 * the structure to the foreign schema objects and then makes a single pass over the rows, which
 * tests the values and feeds three Groups at once. The groups are printed as information and add
 * nothing to `problems`.
 */
#include "common/utf8.h"
#include "common/vocabulary.h"
#include "tools/commands/cli.h"
#include "tools/commands/commands.h"
#include "tools/database/objects.h"
#include "tools/database/phonebook_db.h"
#include "tools/database/soundness.h"
#include "tools/repair/repair.h"
#include "tools/report/progress.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include <strings.h>

namespace tool {
namespace {

constexpr char help[] = R"(Usage: zorvek-phonebook-db check [--repair[=NEW]] [DB]

Checks the database DB (default: database.mdb beside this program) and reads only:
  - the file's integrity (SQLite's integrity check),
  - the table TBL_PERSON: its columns and key, keys within 32 bits and never to be reused,
    text columns holding text or Null (no empty texts, no numbers, valid UTF-8),
  - the protected record, key 1,
and lists likely duplicates as groups of keys: the same full name ignoring letter case and
blanks, the same phone digits, the same e-mail address ignoring letter case.

It also lists what else the file holds (triggers, views, indexes, other tables); a trigger
on TBL_PERSON is a problem, since it would run whenever a record is written. A save that a
crash interrupted is undone first, as the phone book itself would do.

With --repair, writes every record that can still be read into a new phone book NEW (default:
DB's name with .repaired.mdb; an existing file is not overwritten) and says how many were
saved and how many could not be read. The damaged file is kept as it was. A file synced with
a CardDAV server keeps its sync settings and the sync state of the records saved; the next
sync takes the records that could not be saved back from the server (they are not deleted
there).

Exit status: 0 when the database is sound (duplicates are only listed), 1 when not; with
--repair, 0 when the new phone book was written.
)";

// Caps the lines about wrong values, not their count: 25 bad values give 20 lines and one closing
// line that speaks of 5 more.
constexpr std::size_t MaxListed = 20;

// Gathers record keys under a normalised text and reports the texts shared by two or more records.
// It expects the ids in ascending order, because print sorts and lists them as they were added.
class Groups {
public:
    void add(std::string key, std::int64_t id, std::string_view shown)
    {
        // An empty key means there is nothing to compare. Without this, all records lacking a
        // phone, for example, would form one large group.
        if (key.empty())
            return;
        // try_emplace leaves an existing entry alone, so the text shown for a group is that of its
        // first record. It is copied because the view points into SQLite's row, which is gone
        // after the next step.
        auto [it, fresh] = m_map.try_emplace(std::move(key));
        if (fresh)
            it->second.shown.assign(shown);
        it->second.ids.push_back(id);
    }

    void print(const char *what) const
    {
        // Pointers to the entries are enough here, since the map does not change while they are in
        // use.
        std::vector<const Entry *> groups;
        for (const auto &[key, entry] : m_map)
            if (entry.ids.size() > 1)
                groups.push_back(&entry);
        // The map has no useful order of its own. A record is added once per Groups object, so the
        // first ids differ between groups and the order of the output is the same on each run.
        std::sort(groups.begin(), groups.end(),
                  [](const Entry *a, const Entry *b) { return a->ids.front() < b->ids.front(); });
        std::printf("likely duplicates, %s: %zu group%s\n", what, groups.size(),
                    groups.size() == 1 ? "" : "s");
        for (const Entry *g : groups) {
            std::string line = "  keys ";
            for (std::size_t i = 0; i < g->ids.size(); ++i)
                line += (i ? ", " : "") + std::to_string(g->ids[i]);
            std::string shown = g->shown;
            // A line break within a text would split the report line. For ids 3 and 7 the result
            // is "  keys 3, 7: Ann Lee".
            std::replace(shown.begin(), shown.end(), '\n', ' ');
            std::printf("%s: %s\n", line.c_str(), shown.c_str());
        }
    }

private:
    struct Entry {
        std::string shown;
        // In the order of the calls to add; the first one stands for the group when sorting.
        std::vector<std::int64_t> ids;
    };
    std::unordered_map<std::string, Entry> m_map;
};

// Makes "Ann Lee" and "ann  LEE" equal: both become "annlee". A name that is Null or all blanks
// gives an empty key, which Groups::add ignores.
std::string nameKey(std::string_view name)
{
    // Decoded to characters first, because case folding byte by byte would miss letters outside
    // ASCII.
    const QString folded =
        QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toCaseFolded();
    QString key;
    key.reserve(folded.size());
    for (const QChar c : folded)
        if (!c.isSpace())
            key += c;
    return key.toStdString();
}

// Keeps the digits alone, so "555-0100" and "(555) 0100" both become "5550100". Prefixes are not
// interpreted: "+49 30 1234" gives "49301234" and "030 1234" gives "0301234", which do not match.
std::string phoneKey(std::string_view phone)
{
    std::string digits;
    // isDigit also accepts the decimal digits of other scripts; digitValue turns them into 0 to 9,
    // so the key is plain ASCII.
    for (const QChar c : QString::fromUtf8(phone.data(), static_cast<qsizetype>(phone.size())))
        if (c.isDigit())
            digits += static_cast<char>('0' + c.digitValue());
    // Fewer than four digits count as no number at all: two records with "112" are not listed as
    // duplicates.
    return digits.size() >= 4 ? digits : std::string();
}

// Unlike nameKey, this drops blanks at the two ends only; a blank inside the address still makes a
// difference.
std::string mailKey(std::string_view mail)
{
    return QString::fromUtf8(mail.data(), static_cast<qsizetype>(mail.size()))
        .trimmed()
        .toCaseFolded()
        .toStdString();
}

// The counter AUTOINCREMENT gives new keys from must not be below a key in use.
void checkKeyCounter(sqlite3 *db, std::int64_t maxKey, std::vector<std::string> &problems)
{
    Stmt seq = prepare(db, "SELECT seq FROM sqlite_sequence WHERE name = 'TBL_PERSON'");
    // No row counts as 0. That passes for an empty table, where maxKey is 0 too, but is reported
    // once a positive key exists.
    const std::int64_t next =
        sqlite3_step(seq.get()) == SQLITE_ROW ? sqlite3_column_int64(seq.get(), 0) : 0;
    // Equal values are fine: with 42 as the highest key, a counter of 42 passes and 41 is
    // reported.
    if (next < maxKey)
        problems.push_back("keys: the counter of keys (" + std::to_string(next) +
                           ") is below the highest key (" + std::to_string(maxKey) +
                           "); keys could be given twice");
}

// "sound" on stdout (status 0), or the problems on stderr (status 1).
int printVerdict(const std::string &path, const std::vector<std::string> &problems)
{
    if (problems.empty()) {
        std::printf("sound\n");
        return 0;
    }
    // stdout may be buffered while stderr is not, so without the flush the problems could appear
    // ahead of the report they belong to.
    std::fflush(stdout);
    for (const std::string &p : problems)
        std::fprintf(stderr, "%s: %s\n", path.c_str(), p.c_str());
    std::fprintf(stderr, "%s: NOT sound: %zu problem%s\n", path.c_str(), problems.size(),
                 problems.size() == 1 ? "" : "s");
    return 1;
}

} // namespace

int runCheck(const std::vector<std::string> &args)
{
    if (printHelpIfAsked(args, help))
        return 0;
    // --repair takes its value only as --repair=NEW, so that "check --repair DB" repairs DB.
    std::vector<std::string> rest;
    // Three states: unset means a plain check, an empty string means --repair without a name, and
    // other text is the name of the new file.
    std::optional<std::string> repair;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // The "--" is copied along with what follows it, so that Arguments still sees it and takes
        // a later "--repair" as an operand.
        if (args[i] == "--") {
            rest.insert(rest.end(), args.begin() + std::ptrdiff_t(i), args.end());
            break;
        }
        // "--repair=" is 9 characters long, hence the size test and substr(9): "--repair=new.mdb"
        // yields "new.mdb". The last --repair given wins.
        if (args[i] == "--repair")
            repair = std::string();
        else if (args[i].rfind("--repair=", 0) == 0 && args[i].size() > 9)
            repair = args[i].substr(9);
        else if (args[i] == "--repair=")
            usageError("--repair= needs the name of the new file");
        else
            rest.push_back(args[i]);
    }
    // The repair option is already taken out and no others are declared, so any remaining word
    // that looks like an option ends in a usage error.
    Arguments a(rest, {}, {});
    a.expectOperands(0, 1);
    const std::string path = a.operands().empty() ? defaultDatabasePath() : a.operands()[0];
    if (repair)
        return runRepair(path, *repair);
    Db db = openPhoneBook(path, false);
    // Held until the function returns, so that the structure, the rows and the key counter all
    // come from the same state of the file, even if another program writes meanwhile.
    const store::Transaction reading(db.get(), QStringLiteral("read the phone book"),
                                     QString::fromStdString(path), store::Transaction::Read);

    std::vector<std::string> problems;
    const std::vector<std::string> damage = structureProblems(db.get(), false, 100);
    if (!damage.empty()) {
        problems.push_back(damageWords(damage));
        for (const std::string &text : damage)
            problems.push_back("integrity: " + text);
    }
    // This must stay ahead of the later tests: up to here `problems` holds structural damage only,
    // which is what the word after "integrity:" reports.
    std::printf("%s\nintegrity: %s\nschema: TBL_PERSON ok\n", path.c_str(),
                problems.empty() ? "ok" : "DAMAGED");
    // Whatever another program added beside the table; a trigger on it would run whenever a
    // record is written.
    const std::vector<SchemaObject> others = extraObjects(db.get());
    std::printf("other objects: %s\n",
                others.empty() ? "none" : std::to_string(others.size()).c_str());
    for (const SchemaObject &o : others) {
        std::printf("  %s\n", describe(o).c_str());
        // SQLite ignores ASCII case in table names, so a trigger declared on tbl_person is on this
        // table as well. Other objects are listed without counting as problems.
        if (o.type == "trigger" && strcasecmp(o.table.c_str(), "TBL_PERSON") == 0)
            problems.push_back(describe(o) +
                               ": another program's code that runs whenever a "
                               "record is written; the tool does not write to this file");
    }

    Groups names, phones, mails;
    std::uint64_t rows = 0;
    std::int64_t maxKey = 0;
    bool protectedFound = false;
    std::string protectedName;
    std::size_t valueProblems = 0;
    // Counts each call but adds text for the first MaxListed only, so a file with millions of bad
    // values cannot flood the list; the rest is summed up after the loop.
    const auto valueProblem = [&](std::int64_t key, int column, const char *what) {
        if (++valueProblems <= MaxListed)
            problems.push_back("key " + std::to_string(key) + ", TXT" + std::to_string(column) +
                               ": " + what);
    };
    Progress progress("check", 0);
    if (progress.enabled())
        progress.setTotal(personCount(db.get()));
    // The order by key is needed by Groups, which takes the first id of an entry as its lowest.
    Stmt stmt = prepare(db.get(), "SELECT TBL_PERSON_ID, TXT0, TXT1, TXT2, TXT3, TXT4 "
                                  "FROM TBL_PERSON ORDER BY TBL_PERSON_ID");
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        // True once in 65536 rows, which keeps the cost of reporting progress out of most steps.
        if ((++rows & 0xFFFF) == 0)
            progress.update(rows);
        const std::int64_t key = sqlite3_column_int64(stmt.get(), 0);
        maxKey = std::max(maxKey, key);
        // SQLite stores 64-bit integers, so the range needs its own test: 2147483647 passes and
        // 2147483648 is reported.
        if (key < INT32_MIN || key > INT32_MAX)
            problems.push_back("key " + std::to_string(key) + ": beyond 32 bits");
        std::string_view txt[vocab::TextColumnCount];
        for (int i = 0; i < vocab::TextColumnCount; ++i) {
            // The type has to be asked before sqlite3_column_text, which may convert the value and
            // leave the type undefined. Result column 0 is the key, so TXT0 is column 1. A Null
            // leaves its view empty.
            const int type = sqlite3_column_type(stmt.get(), i + 1);
            if (type == SQLITE_NULL)
                continue;
            // Reported but not skipped: a phone stored as the number 5550100 is read as text below
            // and still takes part in the search for duplicates.
            if (type != SQLITE_TEXT)
                valueProblem(key, i, "not text (a number or binary data)");
            const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), i + 1));
            // The length comes from SQLite, asked after the conversion to text, so a text with a
            // zero byte inside is not cut short.
            txt[i] = std::string_view(
                p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), i + 1)));
            if (txt[i].empty())
                valueProblem(key, i, "an empty text (the program stores Null instead)");
            else if (utf8::invalidAt(txt[i]) != std::string_view::npos)
                valueProblem(key, i, "not valid UTF-8 text");
        }
        if (key == vocab::ProtectedKey) {
            protectedFound = true;
            protectedName = txt[0];
        }
        names.add(nameKey(txt[0]), key, txt[0]);
        phones.add(phoneKey(txt[1]), key, txt[1]);
        mails.add(mailKey(txt[2]), key, txt[2]);
    }
    // The updates in the loop can lag by up to 65535 rows, so the final count is given once more.
    progress.update(rows);
    progress.finish();
    // A read that breaks off becomes a problem instead of a thrown failure, so what was gathered
    // up to then is still printed.
    if (rc != SQLITE_DONE)
        problems.push_back(std::string("reading the table: ") + sqlite3_errmsg(db.get()));
    if (valueProblems > MaxListed)
        problems.push_back("… and " + std::to_string(valueProblems - MaxListed) +
                           " more values of the wrong kind");
    stmt.reset();

    // Has to follow the loop, which finds maxKey; that starts at 0, so negative keys do not affect
    // it.
    checkKeyCounter(db.get(), maxKey, problems);
    if (!protectedFound)
        problems.push_back("the protected record, key 1, is missing");

    std::printf("records: %llu\n", static_cast<unsigned long long>(rows));
    if (protectedFound)
        std::printf("protected record: key 1, %s\n", protectedName.c_str());
    names.print("same full name");
    phones.print("same phone digits");
    mails.print("same e-mail");

    return printVerdict(path, problems);
}

} // namespace tool
