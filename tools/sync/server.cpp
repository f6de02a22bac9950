// Finding the address book, listing and fetching its cards.

#include "tools/sync/server.h"

#include "tools/report/failure.h"
#include "tools/sync/dav.h"
#include "tools/sync/make_book.h"

namespace tool::sync {
namespace {

const std::string Dav = "{DAV:}";
const std::string Card = "{urn:ietf:params:xml:ns:carddav}";
constexpr std::size_t BatchSize = 100;

bool ok(const Response &r)
{
    return r.status >= 200 && r.status < 300;
}

std::string withSlash(std::string url)
{
    if (url.empty() || url.back() != '/')
        url += '/';
    return url;
}

Request propfind(const std::string &url, int depth, const std::vector<std::string> &davProps,
                 const std::vector<std::string> &cardProps)
{
    return {"PROPFIND",
            url,
            {"Depth: " + std::to_string(depth), "Content-Type: application/xml; charset=utf-8"},
            dav::propfindBody(davProps, cardProps)};
}

bool isAddressBook(const dav::Entry &e)
{
    const auto it = e.props.find(Dav + "resourcetype");
    if (it == e.props.end())
        return false;
    for (const auto &c : it->second.children)
        if (c == Card + "addressbook")
            return true;
    return false;
}

std::string firstHref(const dav::Multistatus &ms, const std::string &prop)
{
    for (const auto &e : ms.entries)
        if (const auto it = e.props.find(prop); it != e.props.end() && !it->second.hrefs.empty())
            return it->second.hrefs.front();
    return {};
}

// A card's lines end in CR LF; read from XML they end in LF alone (XML 1.0, 2.11), so the
// card as last seen, and the lines a patch keeps of it, get their CR back.
std::string withCrLf(const std::string &card)
{
    std::string out;
    out.reserve(card.size() + card.size() / 32);
    for (std::size_t i = 0; i < card.size(); ++i) {
        if (card[i] == '\n' && (i == 0 || card[i - 1] != '\r'))
            out += '\r';
        out += card[i];
    }
    return out;
}

std::string etagOf(const dav::Entry &e)
{
    const auto it = e.props.find(Dav + "getetag");
    return it == e.props.end() ? std::string() : it->second.text;
}

} // namespace

namespace {

// "; the server says: …" with the reason its answer gives, or nothing.
std::string because(const Response &r)
{
    const std::string reason = dav::errorReason(r.body);
    return reason.empty() ? std::string() : "; the server says: " + reason;
}

} // namespace

std::string describeFailure(const Response &r, const std::string &what, bool havePassword)
{
    const std::string head = what + ": ";
    if (r.status == 0)
        return head + r.error;
    const std::string code = " (" + std::to_string(r.status) + ")";
    switch (r.status) {
    case 401:
        return head + (havePassword ? "the server refused the user name or password" + code
                                    : "the server asks for a user name and password" + code +
                                          "; give --user and the password with --password-file, "
                                          "ZORVEK_CARDDAV_PASSWORD or on a terminal");
    case 403:
        return head + "the server forbids this" + code + because(r);
    case 409:
        return head + "the server refuses this as in conflict with what it holds" + code +
               because(r);
    case 404:
    case 410:
        return head + "there is nothing at this address" + code;
    case 405:
        return head + "the server does not allow this request here" + code;
    case 412:
        return head + "the card was changed by someone else meanwhile" + code + because(r);
    case 507:
        return head + "the server is full" + code + " (507 Insufficient Storage)";
    default:
        if (r.status >= 500)
            return head + "the server failed" + code;
        return head + "unexpected answer from the server" + code;
    }
}

std::string Server::discover(
    Http &http, const std::string &url,
    const std::function<std::size_t(const std::vector<std::pair<std::string, std::string>> &)>
        &choose,
    const std::string &create)
{
    const bool pw = http.havePassword();
    const std::vector<std::string> davProps = {"resourcetype", "displayname",
                                               "current-user-principal"};
    Response r = http.send(propfind(url, 0, davProps, {"addressbook-home-set"}));
    std::string principal;
    std::string home;
    if (ok(r) || r.status == 207) {
        const dav::Multistatus ms = dav::parse(r.body, "PROPFIND " + displayUrl(url));
        if (!ms.entries.empty() &&
            (ms.entries.front().status == 404 || ms.entries.front().status == 410)) {
            r.status = ms.entries.front().status;
            throw Failure(describeFailure(r, "PROPFIND " + displayUrl(url), pw));
        }
        if (!ms.entries.empty() && isAddressBook(ms.entries.front()) && create.empty())
            return withSlash(url);
        principal = firstHref(ms, Dav + "current-user-principal");
        home = firstHref(ms, Card + "addressbook-home-set");
    } else if (r.status == 401 || r.status == 403 || r.status == 404 || r.status == 410 ||
               r.status == 0 || r.status >= 500) {
        throw Failure(describeFailure(r, "PROPFIND " + displayUrl(url), pw));
    }
    if (principal.empty() && home.empty()) {
        const std::string wellKnown = originOf(url) + "/.well-known/carddav";
        r = http.send(propfind(wellKnown, 0, davProps, {"addressbook-home-set"}));
        if (ok(r)) {
            const dav::Multistatus ms = dav::parse(r.body, "PROPFIND " + displayUrl(wellKnown));
            principal = firstHref(ms, Dav + "current-user-principal");
            home = firstHref(ms, Card + "addressbook-home-set");
        } else if (r.status == 401 || r.status == 0) {
            throw Failure(describeFailure(r, "PROPFIND " + displayUrl(wellKnown), pw));
        }
    }
    if (home.empty() && !principal.empty()) {
        const std::string p = resolve(url, principal);
        r = http.send(propfind(p, 0, {}, {"addressbook-home-set"}));
        if (!ok(r))
            throw Failure(describeFailure(r, "PROPFIND " + displayUrl(p), pw));
        home = firstHref(dav::parse(r.body, "PROPFIND " + displayUrl(p)),
                         Card + "addressbook-home-set");
    }
    if (home.empty())
        throw Failure(displayUrl(url) +
                      ": not an address book, and the server names no address books for this "
                      "user there");
    const std::string h = withSlash(resolve(url, home));
    if (!create.empty())
        return makeAddressBook(http, h, create);
    r = http.send(propfind(h, 1, {"resourcetype", "displayname"}, {}));
    if (!ok(r))
        throw Failure(describeFailure(r, "PROPFIND " + displayUrl(h), pw));
    std::vector<std::pair<std::string, std::string>> books;
    for (const auto &e : dav::parse(r.body, "PROPFIND " + displayUrl(h)).entries) {
        if (!isAddressBook(e))
            continue;
        const auto name = e.props.find(Dav + "displayname");
        books.emplace_back(name == e.props.end() ? std::string() : name->second.text,
                           withSlash(resolve(h, e.href)));
    }
    if (books.empty())
        throw Failure(displayUrl(url) + ": the server has no address book for this user (at " +
                      displayUrl(h) + "); make one with --create NAME");
    if (books.size() == 1)
        return books.front().second;
    return books.at(choose(books)).second;
}

Listing Server::list(const std::string &token)
{
    const bool pw = m_http.havePassword();
    const std::string what = "REPORT " + displayUrl(m_book);
    const Response r = m_http.send({"REPORT",
                                    m_book,
                                    {"Depth: 1", "Content-Type: application/xml; charset=utf-8"},
                                    dav::syncCollectionBody(token)});
    if (r.status == 401 || r.status == 404 || r.status == 410 || r.status == 0 ||
        (r.status >= 500 && r.status != 501))
        throw Failure(describeFailure(r, what, pw));
    if (!ok(r)) {
        // A token the server no longer knows, or no sync-collection at all.
        if (!token.empty())
            return list({});
        return fullByPropfind();
    }
    const dav::Multistatus ms = dav::parse(r.body, what);
    Listing l;
    l.full = token.empty();
    l.token = ms.syncToken;
    const std::string self = dav::normalHref(pathOf(m_book));
    for (const auto &e : ms.entries) {
        const std::string n = dav::normalHref(e.href);
        if (n == self || n + "/" == self)
            continue;
        if (e.status == 404 || e.status == 410) {
            l.gone.insert(n);
            continue;
        }
        l.present[n] = Remote{e.href, etagOf(e), {}};
    }
    return l;
}

Listing Server::fullByPropfind()
{
    const std::string what = "PROPFIND " + displayUrl(m_book);
    const Response r = m_http.send(propfind(m_book, 1, {"getetag", "resourcetype"}, {}));
    if (!ok(r))
        throw Failure(describeFailure(r, what, m_http.havePassword()));
    const dav::Multistatus ms = dav::parse(r.body, what);
    Listing l;
    bool selfIsBook = false;
    const std::string self = dav::normalHref(pathOf(m_book));
    for (const auto &e : ms.entries) {
        const std::string n = dav::normalHref(e.href);
        if (n == self || n + "/" == self) {
            selfIsBook = isAddressBook(e);
            continue;
        }
        if (e.props.count(Dav + "resourcetype") &&
            !e.props.at(Dav + "resourcetype").children.empty())
            continue; // a collection inside
        l.present[n] = Remote{e.href, etagOf(e), {}};
    }
    if (!selfIsBook)
        throw Failure(displayUrl(m_book) + ": not an address book");
    return l;
}

std::map<std::string, Remote> Server::fetch(const std::vector<std::string> &hrefs)
{
    const std::string what = "REPORT addressbook-multiget " + displayUrl(m_book);
    // vCard 4.0 is asked for: a server that stores 3.0 converts, and its 3.0 cards would need
    // what the 4.0 ones do not (an N) when sent back. A server that refuses the version, or
    // leaves the cards out for it, is asked again for its own.
    const auto attempt = [&](bool version4) -> std::optional<std::map<std::string, Remote>> {
        std::vector<Request> requests;
        for (std::size_t i = 0; i < hrefs.size(); i += BatchSize) {
            const std::vector<std::string> batch(
                hrefs.begin() + static_cast<std::ptrdiff_t>(i),
                hrefs.begin() + static_cast<std::ptrdiff_t>(std::min(hrefs.size(), i + BatchSize)));
            requests.push_back({"REPORT",
                                m_book,
                                {"Depth: 1", "Content-Type: application/xml; charset=utf-8"},
                                dav::multigetBody(batch, version4)});
        }
        std::map<std::string, Remote> out;
        for (const Response &r : m_http.sendAll(requests)) {
            if (version4 && (r.status == 400 || r.status == 403 || r.status == 415 ||
                             r.status == 422 || r.status == 501))
                return std::nullopt;
            if (!ok(r))
                throw Failure(describeFailure(r, what, m_http.havePassword()));
            for (const auto &e : dav::parse(r.body, what).entries) {
                const auto data = e.props.find(Card + "address-data");
                if (e.status >= 300)
                    continue;
                if (data == e.props.end()) {
                    if (version4)
                        return std::nullopt;
                    continue;
                }
                out[dav::normalHref(e.href)] =
                    Remote{e.href, etagOf(e), withCrLf(data->second.text)};
            }
        }
        return out;
    };
    if (m_version4)
        if (auto cards = attempt(true))
            return std::move(*cards);
    m_version4 = false;
    return std::move(*attempt(false));
}

} // namespace tool::sync
