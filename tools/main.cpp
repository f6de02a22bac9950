// zorvek-phonebook-db: creates, fills, exports, converts and checks phone book databases.

#include "common/version.h"
#include "tools/commands/cli.h"
#include "tools/commands/commands.h"
#include "tools/usage/usage.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string help = usage::programHelp(tool::usage::program());
    if (args.empty()) {
        std::fputs(help.c_str(), stderr);
        return 2;
    }
    const std::string command = args.front();
    args.erase(args.begin());
    try {
        if (command == "--help" || command == "-h" || command == "help") {
            std::fputs(help.c_str(), stdout);
            return 0;
        }
        if (command == "--version") {
            std::printf("zorvek-phonebook-db %s\n", common::Version);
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
        tool::usageError("unknown command \"" + command + "\"");
    } catch (const tool::FormatError &e) {
        const tool::Failure f = tool::failureOf(e);
        std::fflush(stdout);
        std::fprintf(stderr, "zorvek-phonebook-db %s: %s\n", command.c_str(), f.text().c_str());
        return f.status();
    } catch (const common::NumberedError &e) {
        // The tool's own failures carry their exit status; any other (the store's) ends the
        // command with status 1, its description the text.
        const auto *own = dynamic_cast<const tool::Failure *>(&e);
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
