// Sending new cards in bulk and reading the server's answer.

#include "tools/sync/bulk.h"

#include "tools/sync/dav.h"
#include "tools/sync/url.h"

namespace tool::sync {
namespace {

const std::string Uid = std::string("{") + CalendarServerNs + "}uid";

// The UID an answer names: in the properties of a stored card, in the DAV:error of a refused
// one.
const dav::Prop *uidOf(const dav::Entry &e)
{
    if (const auto it = e.props.find(Uid); it != e.props.end())
        return &it->second;
    if (const auto it = e.error.find(Uid); it != e.error.end())
        return &it->second;
    return nullptr;
}

// An entity tag has its quotes; the bulk answer may leave them out where the listings have
// them, and the two must compare equal.
std::string quoted(const std::string &etag)
{
    if (etag.empty() || etag.front() == '"' || etag.rfind("W/\"", 0) == 0)
        return etag;
    return "\"" + etag + "\"";
}

} // namespace

std::map<std::string, Imported> readBulkAnswer(const Server &server, const std::string &body,
                                               const std::vector<std::string> &uids,
                                               const std::set<std::string> &taken,
                                               const std::string &what)
{
    const std::set<std::string> sent(uids.begin(), uids.end());
    std::map<std::string, Imported> out;
    std::set<std::string> hrefs;
    for (const dav::Entry &e : dav::parse(body, what).entries) {
        const dav::Prop *uid = uidOf(e);
        if (!uid)
            malformedAnswer(what, "an answer names no UID");
        const std::string u = uid->text;
        if (!sent.count(u))
            malformedAnswer(what, "it answers for the UID " + quotedForTerminal(u) +
                                      ", which was not sent");
        if (out.count(u))
            malformedAnswer(what, "it answers twice for the UID " + quotedForTerminal(u));
        Imported i;
        i.status = e.status;
        if (e.status >= 200 && e.status < 300) {
            if (const std::string why = server.notACard(e.href); !why.empty())
                malformedAnswer(what, "the card " + quotedForTerminal(e.href) + ": " + why);
            const std::string n = dav::normalHref(e.href);
            if (!hrefs.insert(n).second || taken.count(n))
                malformedAnswer(what, "it names the card " + quotedForTerminal(e.href) +
                                          " for two cards");
            i.href = e.href;
            i.etag = quoted(etagOf(e));
            if (hasControl(i.etag))
                malformedAnswer(what, "the ETag of the card " + quotedForTerminal(e.href) +
                                          " holds control characters");
        }
        out[u] = std::move(i);
    }
    if (out.size() != sent.size())
        malformedAnswer(what, "it answers for " + std::to_string(out.size()) + " of the " +
                                  std::to_string(sent.size()) + " cards sent");
    return out;
}

} // namespace tool::sync
