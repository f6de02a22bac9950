/*
 * Holds the help of the command-line tool as constant data and hands it out by reference. It is
 * built from the bottom up: a command's options, text and, for some, notes are defined first and
 * gathered into one entry of Commands, which joins the tool's own options, files, environment and
 * examples in Tool. program() gives out the whole and command() one entry of the same table, so
 * both describe a command from one source. Nothing here parses arguments or prints. Nothing ties
 * the wording to the behaviour it describes either, so whoever changes a command must change its
 * text too.
 */
#include "tools/usage/usage.h"

#include <array>
#include <stdexcept>
#include <string>

namespace tool::usage {
namespace {

using ::usage::Command;
using ::usage::Item;
using ::usage::Option;

// Shared by the option lists of the commands, where it stands last. Those lists are std::arrays
// whose size is deduced from their entries, so an option can be added without changing a count,
// but an entry must name its type.
constexpr Option Help{"--help", "", "show this text", "-h", false, false};

// --- init -----------------------------------------------------------------------------------
constexpr std::array InitOptions = {
    Option{"--sample", "N",
           "also add N fictional persons (the same N always gives the same persons)"},
    Help,
};

// In this and the other raw strings the text starts right after the opening parenthesis and ends
// before the closing one, so there is no line break at either end. Breaks and indentation inside
// belong to the text. The default name database.mdb recurs in several texts and in ToolFiles;
// change them together.
constexpr char InitText[] =
    R"(Creates a new phone book database: the table of persons and the author's own entry as
key 1, the protected record. PATH defaults to database.mdb beside this program. An existing
file is never overwritten; the new file is written under a temporary name and renamed into
place once complete, so a failure leaves nothing behind.)";

// --- export ---------------------------------------------------------------------------------
constexpr std::array ExportOptions = {
    Option{"--format", "csv|vcard|vcard3",
           "csv, vcard or vcard3 (default: vcard when FILE ends in .vcf or .vcard, else csv)"},
    Option{"--output", "FILE",
           "write to FILE, replacing it in one step once complete (default: stdout)", "-o"},
    Help,
};

// The blanks that line up the format names are part of the text, so indenting it with the code
// would shift the columns. The CSV header given here is repeated in ImportText as "ours"; the two
// must stay the same. The default format is described with --format: "-o list.vcf" means vCard,
// "-o list.txt" or standard output means CSV.
constexpr char ExportText[] =
    R"(Writes every record of the database DB (default: database.mdb beside this program) in order
of entry, to FILE or to standard output. Reads only; works while the phone book is open.

  csv    RFC 4180, UTF-8, CRLF line ends, the header
         Full Name,Phone,EMail,Address,Description
         fields with commas, quotes, line breaks or outer blanks quoted; Null as an empty field
  vcard  vCard 4.0 (RFC 6350), UTF-8, folded lines: FN, TEL, EMAIL, the whole address as the
         LABEL of ADR (and as its street part), the description as NOTE; a semicolon is
         escaped only in ADR
  vcard3 vCard 3.0 (RFC 2426), for programs that read nothing newer: FN and N, TEL, EMAIL,
         the whole address as the street part of ADR and as LABEL, NOTE)";

// --- import ---------------------------------------------------------------------------------
constexpr std::array ImportOptions = {
    Option{"--format", "csv|vcard",
           "csv or vcard (default: from the file's name, .vcf or .vcard, or its content)"},
    Option{"--dry-run", "",
           "change nothing; print the records that would be added, as CSV, on stdout"},
    Option{"--strict", "",
           "refuse the file at the first line that cannot be read (also a row shorter than "
           "the header, a line before it, VERSION:4)"},
    Option{"--separator", "C", "the CSV field separator: a character, or \"tab\""},
    Option{"--encoding", "NAME",
           "the file's encoding (for a vCard: of the values that name no CHARSET)"},
    Help,
};

// The literal ends at the first closing parenthesis followed directly by a quote, so the quoted
// labels in brackets must keep the quote before the parenthesis. The rule for which phone or
// e-mail a record keeps is told again in SyncNotes, with PREF spelled out. By this wording, a card
// listing a fax and then a mobile number, neither preferred, gives the mobile as the phone and
// puts the fax into the description.
constexpr char ImportText[] =
    R"(Adds the persons of FILE to the database DB (default: database.mdb beside this program) as
new records with new keys, all in one transaction: either every record is added or, on any
error, none. Key 1, the protected record, is never touched; a record exactly equal to it
(as in an export of a database) is skipped once. Empty fields become Null.

  csv    fields separated by commas, semicolons or tabs (as the header line shows), CRLF or
         LF line ends, a header line: ours (Full Name,Phone,EMail,Address,Description) or
         that of a common contact export: the name parts are joined into the full name
         (else a nickname or organisation names the record), the address parts are joined
         by line breaks, notes become the description. Rows shorter than the header are
         padded; lines before a known header are skipped with a warning.
  vcard  vCard 2.1, 3.0 and 4.0, several cards per file: FN (else N, else NICKNAME, else
         ORG), TEL, EMAIL, the address (ADR's LABEL, else LABEL, else the ADR parts with
         postal code and town on one line) and NOTE; quoted-printable and CHARSET are
         understood.

Of several phones, e-mail addresses or addresses the record keeps the preferred one, else
the first that is not a fax or pager; the others are added to the description, each on a
line of its own ("Mobile: ...", "Work e-mail: ..."). Every other text (ORG, TITLE, BDAY,
URL, IM addresses, later notes, CSV columns without a field) is added the same way, labelled
("Title: ...", "Jabber: ...", "Job Title: ..."). Photos, keys and the exporter's bookkeeping
are left out and counted in the summary. Empty values are passed over. Line breaks are
stored as LF. A record without any text is not added.

The encoding is UTF-8, UTF-16 or UTF-32 by a byte-order mark, else the one given with
--encoding, else UTF-8 when the file is valid UTF-8, else detected (Windows-1252, Latin-1,
Shift_JIS, UTF-16 without a mark, ...). The summary says which was used.

A line that cannot be read (a comment, a bare name, text outside a card, a value that cannot
be decoded) is skipped with a warning naming its card and line, and the rest is imported.)";

// Notes are the optional last field of a Command; init, export and convert leave it out. SyncNotes
// ends with the same warning, and ToolNotes says it in general for the commands that write.
constexpr char ImportNotes[] =
    R"(The phone book must not have DB open (it would not see the new records).)";

// --- convert --------------------------------------------------------------------------------
constexpr std::array ConvertOptions = {
    Option{"--table", "NAME",
           "read the table NAME instead: its AutoNumber key and its first five text columns, "
           "in order, as full name, phone, e-mail, address and description"},
    Option{"--dry-run", "",
           "change nothing; print the records that would be written, as CSV, on stdout"},
    Option{"--time-limit", "S", "stop reading the old file after S seconds (default 60)"},
    Help,
};

constexpr char ConvertText[] =
    R"(Makes a phone book database of an old Access/Jet phone book file: the records of its table
TBL_PERSON with their keys, so the protected record stays key 1, in order of entry. The old
file is only read (with libmdb, in a separate process that is stopped after the time limit).

With NEW, the new database is written there (an existing file is not overwritten). Without
NEW, the old file is kept as OLD.mdb.jet and the new database takes its name, in one step.
Either way the new file is complete before it appears; a failure leaves nothing behind.)";

// --- check ----------------------------------------------------------------------------------
constexpr std::array CheckOptions = {
    Option{"--repair", "NEW",
           "write every record that can still be read into the new phone book NEW (default: "
           "DB's name with .repaired.mdb); the value only as --repair=NEW, so that \"check "
           "--repair DB\" repairs DB",
           "", true},
    Help,
};

// The naming rule, by which phonebook.mdb is repaired into phonebook.repaired.mdb, also stands in
// CheckOptions, ToolFiles and ToolExamples. What is said about synced files concerns the tables
// TBL_SYNC_STATE and TBL_SYNC_SETTINGS. The state of lost records is not carried over, and so they
// can be told from records the user deleted, whose cards would be deleted on the server.
constexpr char CheckText[] =
    R"(Checks the database DB (default: database.mdb beside this program) and reads only:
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
there).)";

// The meaning of status 0 depends on --repair: a damaged file gives 1 when only checked, but 0
// once its repaired copy is written. The summary in Tool mentions only the plain check.
constexpr char CheckNotes[] =
    R"(Exit status: 0 when the database is sound (duplicates are only listed), 1 when not; with
--repair, 0 when the new phone book was written.)";

// --- sync -----------------------------------------------------------------------------------
constexpr std::array SyncOptions = {
    Option{"--url", "URL",
           "the address book's URL, or any URL of the server: the address book is then found "
           "through /.well-known/carddav and the user's principal; with several, they are "
           "listed to choose from. URL and user are remembered in DB for the next runs; the "
           "password never is."},
    Option{"--user", "NAME", "the user name on the server"},
    Option{"--password-file", "FILE",
           "the password is the first line of FILE; else the environment variable "
           "ZORVEK_CARDDAV_PASSWORD, else it is asked for on a terminal (not shown). It is "
           "never taken on the command line."},
    Option{"--prefer", "local|server",
           "a record changed here and on the server: keep this side's version (default: keep "
           "both, the server's in the record and this one as a new record, and name the "
           "conflict)"},
    Option{"--dry-run", "", "change nothing on either side; print what would be sent and changed"},
    Option{"--allow-http", "",
           "allow plain HTTP to a server that is not on this machine (the password and the "
           "cards then cross the network unprotected)"},
    Option{"--allow-mass-delete", "",
           "delete what a run finds deleted even when that is every record or card synced, or "
           "more than half of them and more than 10 (else the run stops, changes nothing and "
           "says what it found)"},
    Option{"--create", "NAME",
           "make a new address book called NAME in the user's address-book home on the server "
           "(found from --url as above) and sync with it"},
    Option{"--timeout", "SECONDS", "give up on a server that does not answer (default 30)"},
    Help,
};

// Kept short because the options carry the choices and SyncNotes the finer rules. The sentence
// about key 1 matches Book::records(), which leaves that key out of what it reads.
constexpr char SyncText[] =
    R"(Syncs the database DB (default: database.mdb beside this program) both ways with one address
book on a CardDAV server: new and changed records are sent, new and changed cards are taken
in, and what was deleted on one side is deleted on the other. Key 1, the author's protected
record, is never synced.)";

// Pairing by UID relies on the settings that ImportedUids::keep() writes during an import. The
// mass deletion mentioned at the end is defined with --allow-mass-delete, and its two limits count
// together: by that wording 12 of 20 stops the run, while 9 of 15 (not more than 10) and 12 of 40
// (not more than half) do not. Deleting all stops it at any number, so 3 of 3 does too.
constexpr char SyncNotes[] =
    R"(Changed on one side and deleted on the other: the change wins. Each card keeps what the phone
book has no field for (more numbers, photos, birthdays, groups and the like): only the changed
texts are rewritten. Of several phone numbers or e-mail addresses the record shows the one
import keeps: the lowest PREF, else the first that is not a fax or pager, else the first.
Group cards are left alone. HTTPS certificates are checked; Basic and Digest authentication.

A first sync pairs a record not synced yet with a card new there that has the UID of the card
the record was imported from, or else the same full name, phone and e-mail: nothing is sent
or taken in for the pair. Two records that would pair with one card, or one record with two
cards, are not paired; as many records as cards alike are paired one to one.

Output: one line per change and a summary. Exit status 0 in sync, 1 an error (a card that
cannot be read is named and the others are synced, or a run stopped before a mass
deletion), 2 a mistake in the command line.
The phone book must not have DB open.)";

// --- the tool -------------------------------------------------------------------------------
constexpr std::array Commands = {
    Command{"init", "[PATH]", "create a new database", InitOptions, InitText},
    Command{"export", "[DB]", "write every record, in order of entry", ExportOptions, ExportText},
    Command{"import", "FILE [DB]", "add the records of a CSV or vCard file", ImportOptions,
            ImportText, ImportNotes},
    Command{"convert", "OLD.mdb [NEW]", "make a database of an old Access/Jet file", ConvertOptions,
            ConvertText},
    Command{"check", "[DB]",
            "check a database and list likely duplicates; --repair saves what can be read "
            "into NEW",
            CheckOptions, CheckText, CheckNotes},
    Command{"sync", "[DB]",
            "sync both ways with a CardDAV address book (key 1, the protected record, is not "
            "synced)",
            SyncOptions, SyncText, SyncNotes},
};

// Options of the tool itself, given without a command. Its --help is written out rather than taken
// from Help and leaves the last two fields at their defaults, where Help sets both to false.
constexpr std::array ToolOptions = {
    Option{"--help", "", "show this text", "-h"},
    Option{"--version", "", "print the version and end"},
};

// Explains DB and PATH once for the argument forms shown in Commands, such as "[DB]" and "[PATH]".
constexpr char ToolText[] =
    R"(The companion tool of Zorvek Phone Book. DB and PATH default to database.mdb beside this
program.)";

// A raw string needs no escapes for the quotes around the command line it opens with. The program
// name in it is the one given first in Tool and used throughout ToolExamples, so a new name has to
// be set in all three.
constexpr char ToolNotes[] =
    R"("zorvek-phonebook-db COMMAND --help" describes each command. Errors go to stderr; commands
that write refuse while the phone book has the file open. Progress is shown on stderr when it
is a terminal.)";

// The names in capitals stand for the user's own: for a database demo.mdb the first journal is
// demo.mdb-journal. The journals must stay beside their database, since an interrupted save is
// undone from them.
constexpr std::array ToolFiles = {
    Item{"database.mdb",
         "the phone book beside the program (in an installed tree: lib/zorvek-phonebook/), "
         "used when a command names no DB"},
    Item{"DB-journal, DB-wal, DB-shm",
         "SQLite's journals of a save in progress; check and the phone book undo an "
         "interrupted save from them"},
    Item{"NAME.repaired.mdb", "the repaired copy check --repair writes beside a damaged DB"},
};

// The same variable is named in the text of --password-file, which also gives the order: the file
// first, then this variable, then a question on the terminal.
constexpr std::array ToolEnvironment = {
    Item{"ZORVEK_CARDDAV_PASSWORD", "the password for sync when no --password-file is given"},
};

// The examples rely on defaults told elsewhere: the import names no DB and so adds to
// database.mdb, and all.csv selects CSV. "check --repair" can be followed by the database because
// that option takes its value only after "="; otherwise phonebook.mdb would be read as the name of
// the new file.
constexpr std::array ToolExamples = {
    Item{"zorvek-phonebook-db init --sample 20 demo.mdb",
         "a new phone book with 20 fictional persons"},
    Item{"zorvek-phonebook-db import contacts.vcf",
         "add the cards a phone exported to the phone book beside the program (close the "
         "phone book first)"},
    Item{"zorvek-phonebook-db export -o all.csv", "every record as CSV"},
    Item{"zorvek-phonebook-db check --repair \"phonebook.mdb\"",
         "save what can still be read of a damaged phone book into phonebook.repaired.mdb"},
    Item{"zorvek-phonebook-db sync --url https://dav.example.org/ --user ann",
         "sync both ways with the address book of ann on that server"},
};

// The fields are filled by position, and several neighbours are plain strings, so two swapped ones
// would still compile and only show in the help. The exit status line sums up what CheckNotes and
// SyncNotes say in detail.
const ::usage::Program Tool{
    "zorvek-phonebook-db",
    "the companion tool of Zorvek Phone Book",
    "COMMAND [OPTIONS] [ARGUMENTS]",
    ToolText,
    ToolOptions,
    Commands,
    ToolNotes,
    "0 done (check: the database is sound), 1 failed (check: not sound), 2 a mistake in the "
    "command line.",
    ToolFiles,
    ToolEnvironment,
    ToolExamples,
};

} // namespace

// The reference stays valid until the program ends, so callers need no copy. The leading :: is
// needed because inside tool the plain name usage means this namespace.
const ::usage::Program &program()
{
    return Tool;
}

// Looks for the exact name, letter case included: "check" is found, "Check" and "che" are not. The
// result is the same entry that program() shows in its list of commands.
const ::usage::Command &command(std::string_view name)
{
    // Bound by reference on purpose: the entry returned has to be the one in Commands, as a copy
    // made by the loop would be gone after the return.
    for (const Command &c : Commands)
        if (c.name == name)
            return c;
    // Reached for an empty name as well. A logic_error stands for a mistake in the program, so a
    // name typed by a user should be checked against the table before it is passed here.
    throw std::logic_error("no command " + std::string(name));
}

} // namespace tool::usage
