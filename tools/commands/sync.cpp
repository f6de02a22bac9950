// zorvek-phonebook-db sync: two-way sync of the phone book with one CardDAV address book.

#include "tools/commands/cli.h"
#include "tools/commands/commands.h"
#include "tools/database/phonebook_db.h"
#include "tools/sync/run.h"
#include "tools/sync/url.h"

#include <cstdlib>

namespace tool {
namespace {

} // namespace

int runSync(const std::vector<std::string> &args)
{
    if (printHelpIfAsked(args, usage::command("sync")))
        return 0;
    Arguments a(args, usage::command("sync"));
    a.expectOperands(0, 1);
    const bool dryRun = a.flag("--dry-run");
    const std::string path = a.operands().empty() ? defaultDatabasePath() : a.operands()[0];
    const std::string prefer = a.value("--prefer").value_or("");
    if (!prefer.empty() && prefer != "local" && prefer != "server")
        usageError("--prefer must be local or server, not \"" + prefer + "\"");
    long timeout = 30;
    if (const auto t = a.value("--timeout")) {
        timeout = std::atol(t->c_str());
        if (timeout <= 0)
            usageError("--timeout must be a number of seconds");
    }
    std::optional<std::string> url = a.value("--url");
    if (url) {
        const std::optional<sync::Url> parsed = sync::Url::parse(*url);
        if (!parsed)
            usageError("--url must be an https:// (or http://) URL with a host");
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
    request.user = a.value("--user");
    request.passwordFile = a.value("--password-file");
    request.allowHttp = a.flag("--allow-http");
    request.allowMassDelete = a.flag("--allow-mass-delete");
    request.create = a.value("--create");
    if (request.create && request.create->empty())
        usageError("--create needs the new address book's name");
    if (request.create && dryRun)
        usageError("--create makes an address book: it cannot go with --dry-run");
    return sync::syncBook(request);
}

} // namespace tool
