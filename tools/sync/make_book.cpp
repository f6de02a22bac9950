// Making an address book on the server.

#include "tools/sync/make_book.h"

#include "tools/report/failure.h"
#include "tools/sync/dav.h"
#include "tools/sync/server.h"

#include <cstdio>

namespace tool::sync {
namespace {

// Creates a collection with MKCOL at a URL built from the home and a segment cut from the name,
// then asks the server by PROPFIND whether it really is an address book. A refused extended MKCOL
// is repeated without a body, and a collection of the wrong type gets a PROPPATCH and a second
// PROPFIND. Failures leave as exceptions; a collection already made is not removed then.
const std::string Card = std::string("{") + dav::CardNs + "}";

bool ok(const Response &r)
{
    return r.status >= 200 && r.status < 300;
}

// True when `url` is an address book now.
bool isAddressBook(Http &http, const std::string &url)
{
    const Response r = http.send({"PROPFIND",
                                  url,
                                  {"Depth: 0", "Content-Type: application/xml; charset=utf-8"},
                                  dav::propfindBody({"resourcetype"}, {})});
    // Other statuses, 0 for no answer included, count as "not an address book", so the caller goes
    // on to PROPPATCH.
    if (r.status != 207)
        return false;
    for (const auto &e : dav::parse(r.body, "PROPFIND " + displayUrl(url)).entries)
        if (const auto it = e.props.find("{DAV:}resourcetype"); it != e.props.end())
            for (const auto &c : it->second.children)
                if (c == Card + "addressbook")
                    return true;
    return false;
}

} // namespace

std::string bookSegment(const std::string &name)
{
    std::string out;
    for (const char c : name) {
        // Works byte by byte: a run of other bytes, UTF-8 ones too, becomes one hyphen, and none
        // at the start. "My Book 2!" gives "my-book-2-", trimmed below to "my-book-2".
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
        else if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    return out.empty() ? std::string("contacts") : out;
}

std::string makeAddressBook(Http &http, const std::string &home, const std::string &name)
{
    const HttpOptions &pw = http.options();
    // Nothing is put between the two, so `home` must end in a slash.
    const std::string url = home + bookSegment(name) + "/";
    const std::vector<std::string> xml = {"Content-Type: application/xml; charset=utf-8"};
    // Something there already: 405, or (Cyrus) 403 with RFC 4918's resource-must-be-null.
    const auto taken = [](const Response &a) {
        return a.status == 405 ||
               (a.status == 403 && dav::errorReason(a.body).rfind("resource-must-be-null", 0) == 0);
    };
    Response r = http.send({"MKCOL", url, xml, dav::newBookBody("mkcol", name)});
    if (taken(r))
        throw Failure(displayUrl(url) + ": the server has something there already; choose "
                                        "another name for --create, or name that address "
                                        "book with --url");
    // A 403 that means "taken" has thrown above; one that arrives here is treated as a refusal of
    // the extended form.
    if (r.status == 400 || r.status == 415 || r.status == 501 || r.status == 403) {
        // No extended MKCOL: a plain collection, made an address book afterwards.
        r = http.send({"MKCOL", url, {}, {}});
        if (taken(r))
            throw Failure(displayUrl(url) + ": the server has something there already; choose "
                                            "another name for --create");
    }
    if (!ok(r))
        throw Failure(describeFailure(r, "MKCOL " + displayUrl(url), pw));
    if (!isAddressBook(http, url)) {
        r = http.send({"PROPPATCH", url, xml, dav::newBookBody("propertyupdate", name)});
        // A 207 may still hold refusals of single properties, so the PROPFIND below decides.
        if (!ok(r) && r.status != 207)
            throw Failure(describeFailure(r, "PROPPATCH " + displayUrl(url), pw));
        if (!isAddressBook(http, url))
            throw Failure(displayUrl(url) + ": the server made a collection there, but not an "
                                            "address book");
    }
    std::printf("made the address book \"%s\": %s\n", name.c_str(), displayUrl(url).c_str());
    return url;
}

} // namespace tool::sync
