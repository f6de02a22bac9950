// zorvek-phonebook-db sync: two-way sync of the phone book with one CardDAV address book.

#include "tools/commands/cli.h"
#include "tools/commands/commands.h"
#include "tools/database/phonebook_db.h"
#include "tools/sync/run.h"
#include "tools/sync/url.h"

#include <cstdlib>

namespace tool {
namespace {

// Of the rules told here, runSync enforces only those on the form of the command line; the syncing
// itself is left to sync::syncBook.
constexpr char help[] =
    R"(Usage: zorvek-phonebook-db sync [--url URL] [--user NAME] [--password-file FILE]
                           [--prefer local|server] [--dry-run] [--allow-http]
                           [--allow-mass-delete] [--create NAME]
                           [--timeout SECONDS] [DB]

Syncs the database DB (default: database.mdb beside this program) both ways with one address
book on a CardDAV server: new and changed records are sent, new and changed cards are taken
in, and what was deleted on one side is deleted on the other. Key 1, the author's protected
record, is never synced.

  --url URL            the address book's URL, or any URL of the server: the address book is
                       then found through /.well-known/carddav and the user's principal; with
                       several, they are listed to choose from. URL and user are remembered in
                       DB for the next runs; the password never is.
  --user NAME          the user name on the server
  --password-file FILE the password is the first line of FILE; else the environment variable
                       ZORVEK_CARDDAV_PASSWORD, else it is asked for on a terminal (not shown).
                       It is never taken on the command line.
  --prefer local|server
                       a record changed here and on the server: keep this side's version
                       (default: keep both, the server's in the record and this one as a new
                       record, and name the conflict)
  --dry-run            change nothing on either side; print what would be sent and changed
  --allow-http         allow plain HTTP to a server that is not on this machine (the password
                       and the cards then cross the network unprotected)
  --create NAME        make a new address book called NAME in the user's address-book home
                       on the server (found from --url as above) and sync with it
  --allow-mass-delete  delete what a run finds deleted even when that is every record or card
                       synced, or more than half of them and more than 10 (else the run
                       stops, changes nothing and says what it found)
  --timeout SECONDS    give up on a server that does not answer (default 30)
  --help               show this text

Changed on one side and deleted on the other: the change wins. Each card keeps what the phone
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
The phone book must not have DB open.
)";

} // namespace

// Checks the command line and copies it into a SyncOptions, opening neither the database nor a
// connection itself. Mistakes that can be seen from the arguments alone therefore end the command
// before anything is touched.
int runSync(const std::vector<std::string> &args)
{
    if (printHelpIfAsked(args, help))
        return 0;
    // The first list takes values, the second does not. A new option has to be entered in one of
    // them and also copied into request below, or it has no effect.
    Arguments a(args, {"--url", "--user", "--password-file", "--prefer", "--timeout", "--create"},
                {"--dry-run", "--allow-http", "--allow-mass-delete"});
    // At most one operand is let through, so the test for empty below is enough to choose between
    // the default path and operands()[0].
    a.expectOperands(0, 1);
    const bool dryRun = a.flag("--dry-run");
    const std::string path = a.operands().empty() ? defaultDatabasePath() : a.operands()[0];
    // An option left out and an empty one both become "", which stands for the default of keeping
    // both versions.
    const std::string prefer = a.value("--prefer").value_or("");
    if (!prefer.empty() && prefer != "local" && prefer != "server")
        usageError("--prefer must be local or server, not \"" + prefer + "\"");
    long timeout = 30;
    if (const auto t = a.value("--timeout")) {
        // atol gives 0 for text that does not begin with a number, so "abc", "0" and "-5" are all
        // refused by the same test.
        timeout = std::atol(t->c_str());
        if (timeout <= 0)
            usageError("--timeout must be a number of seconds");
    }
    // Stays without a value when the option is missing, so that syncBook can tell this from a URL
    // given now; the help text promises that an earlier one is remembered.
    std::optional<std::string> url = a.value("--url");
    if (url) {
        // Parsed here only to check it. The text as typed is what goes into the request, not the
        // parsed form.
        const std::optional<sync::Url> parsed = sync::Url::parse(*url);
        if (!parsed)
            usageError("--url must be an https:// (or http://) URL with a host");
        // A URL of the form user:password@host is refused: the URL is remembered in the database,
        // and a password inside it would be stored along with it.
        if (parsed->hasUserInfo())
            usageError("give the user with --user and the password with --password-file, not "
                       "in the URL");
    }
    sync::SyncOptions request;
    request.path = path;
    request.dryRun = dryRun;
    request.prefer = prefer;
    request.timeoutSeconds = timeout;
    request.url = url;
    // Without --user the field has no value, which differs from an empty name.
    request.user = a.value("--user");
    // Only the file's name is passed on; the password is not read here.
    request.passwordFile = a.value("--password-file");
    request.allowHttp = a.flag("--allow-http");
    request.allowMassDelete = a.flag("--allow-mass-delete");
    request.create = a.value("--create");
    // "--create=" gives a value that is present but empty, so both conditions are needed: no value
    // means that no new address book is wanted.
    if (request.create && request.create->empty())
        usageError("--create needs the new address book's name");
    // Making an address book changes the server, which a dry run promises not to do. The pair is
    // refused here, before syncBook could act on either.
    if (request.create && dryRun)
        usageError("--create makes an address book: it cannot go with --dry-run");
    // The result becomes the command's exit status: as the help text says, 0 means in sync and 1
    // an error, which includes a run where one card could not be read but the others were synced.
    return sync::syncBook(request);
}

} // namespace tool
