// zorvek-phonebook-db: creates, fills, exports, converts and checks phone book databases.

#include "tools/commands/cli.h"
#include "tools/commands/commands.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

// The raw literal ends at the first closing parenthesis directly followed by a double quote, so
// the text must not contain that pair. It goes out through fputs, which adds no newline: the last
// line break here ends the output.
constexpr char help[] = R"(Usage: zorvek-phonebook-db COMMAND [OPTIONS] [ARGUMENTS]

The companion tool of Zorvek Phone Book. DB and PATH default to database.mdb beside this
program.

Commands:
  init [--sample N] [PATH]                  create a new database
  export [--format csv|vcard|vcard3] [--output FILE] [DB]
                                            write every record, in order of entry
  import [--format csv|vcard] [--dry-run] [--strict] [--separator C]
         [--encoding NAME] FILE [DB]        add the records of a CSV or vCard file
  convert [--table NAME] [--dry-run] [--time-limit S] OLD.mdb [NEW]
                                            make a database of an old Access/Jet file
  check [--repair[=NEW]] [DB]               check a database and list likely duplicates;
                                            --repair saves what can be read into NEW
  sync [--url URL] [--user NAME] [--password-file FILE] [--prefer local|server] [--dry-run] [DB]
                                            sync both ways with a CardDAV address book
                                            (key 1, the protected record, is not synced)

"zorvek-phonebook-db COMMAND --help" describes each command. Errors go to stderr; commands
that write refuse while the phone book has the file open. Progress is shown on stderr when it
is a terminal.

Exit status: 0 done (check: the database is sound), 1 failed (check: not sound), 2 a mistake
in the command line.
)";

} // namespace

// Picks the command by the first argument and hands it the rest; what the command returns, or the
// exception it throws, becomes the exit status.
int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // This must come before front(), which is undefined on an empty vector. Help that was not
    // asked for counts as a mistake: stderr and status 2, against stdout and 0 for --help.
    if (args.empty()) {
        std::fputs(help, stderr);
        return 2;
    }
    // A copy, since the erase below shifts the next argument into the first place; declared
    // outside the try so that the handlers can name the command.
    const std::string command = args.front();
    // "export --format csv a.mdb" leaves "--format", "csv" and "a.mdb" for runExport.
    args.erase(args.begin());
    try {
        // Only the first word is looked at here: "init --help" goes on to runInit with "--help" in
        // its arguments.
        if (command == "--help" || command == "-h" || command == "help") {
            std::fputs(help, stdout);
            return 0;
        }
        if (command == "init")
            return tool::runInit(args);
        if (command == "export")
            return tool::runExport(args);
        if (command == "import")
            return tool::runImport(args);
        if (command == "convert")
            return tool::runConvert(args);
        if (command == "check")
            return tool::runCheck(args);
        if (command == "sync")
            return tool::runSync(args);
        // Inside the try, so that an exception from here is reported by the handlers below.
        tool::usageError("unknown command \"" + command + "\"");
    } catch (const tool::FormatError &e) {
        const tool::Failure f = tool::failureOf(e);
        // Output still buffered goes out before the message, which keeps the two in order where
        // stdout and stderr share a terminal or file.
        std::fflush(stdout);
        std::fprintf(stderr, "zorvek-phonebook-db %s: %s\n", command.c_str(), f.text().c_str());
        return f.status();
    } catch (const common::NumberedError &e) {
        // The tool's own failures carry their exit status; any other (the store's) ends the
        // command with status 1, its description the text.
        const auto *own = dynamic_cast<const tool::Failure *>(&e);
        // The pointer form of dynamic_cast gives null for another type instead of throwing, and
        // both choices below rest on that. The temporary strings behind c_str() live until the
        // fprintf call is done.
        std::fflush(stdout);
        std::fprintf(stderr, "zorvek-phonebook-db %s: %s\n", command.c_str(),
                     own ? own->text().c_str() : e.description().toStdString().c_str());
        return own ? own->status() : 1;
    } catch (const std::exception &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "zorvek-phonebook-db %s: %s\n", command.c_str(), e.what());
        return 1;
    }
}
