// Finding the address book, listing and fetching its cards.

#include "tools/sync/server.h"

#include "tools/report/failure.h"
#include "tools/sync/dav.h"
#include "tools/sync/make_book.h"

#include <cstdio>

namespace tool::sync {
namespace {

// Turns a URL into that of one address book with `discover`, then works on that book through a
// Server, which lists its cards and fetches their text. An href or Location from an answer passes
// `follow` during discovery, or `checkedSelf` afterwards, before it is used. Cards are keyed by
// dav::normalHref, while Remote keeps the href as the server wrote it. A refused request ends in a
// Failure worded by `describeFailure`, a contradictory answer in one from `malformedAnswer`.
// `fetch` remembers in m_version4 that vCard 4.0 was turned down, so the order of fetches matters.
const std::string Dav = std::string("{") + dav::DavNs + "}";
const std::string Card = std::string("{") + dav::CardNs + "}";
// The most hrefs put in one multiget request: 250 hrefs make requests of 100, 100 and 50.
constexpr std::size_t BatchSize = 100;

// Status 0, which stands for no HTTP answer at all, fails this test like an error status does; the
// 207 of a multistatus passes.
bool ok(const Response &r)
{
    return r.status >= 200 && r.status < 300;
}

// Depth 0 asks about `url` itself, depth 1 about its direct members as well.
Request propfind(const std::string &url, int depth, const std::vector<std::string> &davProps,
                 const std::vector<std::string> &cardProps)
{
    return {"PROPFIND",
            url,
            {"Depth: " + std::to_string(depth), "Content-Type: application/xml; charset=utf-8"},
            dav::propfindBody(davProps, cardProps)};
}

// An entry that lacks the resourcetype property counts as no address book rather than as an error.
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

// Entries that lack the property, or hold it without an href, are passed over. An empty result
// means that no entry names one, and `discover` then tries its next source.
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
    // Leaves room for one added CR per 32 characters, so 3200 characters reserve 3300; a card with
    // shorter lines still fits, at the price of a reallocation.
    out.reserve(card.size() + card.size() / 32);
    for (std::size_t i = 0; i < card.size(); ++i) {
        // A LF that already follows a CR is left alone, so "a\nb" becomes "a\r\nb", and running
        // the result through again changes nothing.
        if (card[i] == '\n' && (i == 0 || card[i - 1] != '\r'))
            out += '\r';
        out += card[i];
    }
    return out;
}

// The discovery's requests: redirections and hrefs followed only where Url::refusedMove
// allows, a move to another origin said once.
struct Discovery {
    Http &http;

    void moveTo(const Url &from, const Url &to, const std::string &what) const
    {
        // An empty reason means the move is allowed. The throw comes before anything is sent to
        // `to`, because `follow` calls this before it hands the URL back.
        if (const std::string why = Url::refusedMove(from, to); !why.empty())
            throw Failure(what + ": the server leads to " + to.shown() + "; not followed: " + why);
        if (!from.sameOrigin(to))
            std::fprintf(stderr,
                         "zorvek-phonebook-db sync: the server leads from %s to another origin, "
                         "%s: it is used and remembered from here on\n",
                         escapedForTerminal(from.origin()).c_str(),
                         escapedForTerminal(to.origin()).c_str());
    }

    // The URL an answer from `base` names with `href`.
    Url follow(const Url &base, const std::string &href, const std::string &what) const
    {
        // A relative href is resolved against `base`, so callers must pass the URL that answered,
        // which after a redirection is not the one first asked.
        const std::optional<Url> to = base.join(href);
        if (!to)
            throw Failure(what + ": the server names " + escapedForTerminal(href) +
                          ", which is no http(s) URL; not followed");
        moveTo(base, *to, what);
        return *to;
    }

    // Sends `request` to `at`, through at most 5 redirections; `at` becomes the URL that
    // answered.
    Response ask(Url &at, Request request) const
    {
        // Hops 0 to 5 send at most six requests; a redirection in the answer to the sixth throws.
        // Method, headers and body stay the same on each hop, and `request` is the function's own
        // copy, so rewriting its URL leaves the caller's untouched.
        for (int hop = 0;; ++hop) {
            request.url = at.text();
            Response r = http.send(request);
            const std::string location = r.header("location");
            // A 304, or a 3xx without a Location, leads nowhere and goes back to the caller as the
            // final answer.
            if (r.status < 300 || r.status >= 400 || r.status == 304 || location.empty())
                return r;
            // Built before `at` changes, so that an error names the URL that sent the redirection
            // and not its target.
            const std::string what = request.method + " " + at.shown();
            if (hop == 5)
                throw Failure(what + ": too many redirections");
            at = follow(at, location, what);
        }
    }
};

} // namespace

// A missing ETag and an empty one look the same to callers: both give an empty string.
std::string etagOf(const dav::Entry &e)
{
    const auto it = e.props.find(Dav + "getetag");
    return it == e.props.end() ? std::string() : it->second.text;
}

// Callers build their results in local variables, so the throw drops what was read before the
// fault, including cards from earlier batches of the same fetch.
[[noreturn]] void malformedAnswer(const std::string &what, const std::string &why)
{
    throw Failure(what + ": malformed answer from the server: " + why + "; nothing of it is used");
}

std::string quotedForTerminal(const std::string &text)
{
    return "\"" + escapedForTerminal(text) + "\"";
}

namespace {

// "; the server says: …" with the reason its answer gives, or nothing.
std::string because(const Response &r)
{
    const std::string reason = dav::errorReason(r.body);
    return reason.empty() ? std::string() : "; the server says: " + reason;
}

} // namespace

// Only words the failure; callers throw it. `what` names the request and starts the sentence.
// Status 0 is handled first because the explanation is then in r.error and there is no code to
// show.
std::string describeFailure(const Response &r, const std::string &what, const HttpOptions &http)
{
    const std::string head = what + ": ";
    if (r.status == 0)
        return head + r.error;
    const std::string code = " (" + std::to_string(r.status) + ")";
    // `list` and `fetch` send without Discovery::ask, so a redirection of theirs ends up here
    // instead of being followed.
    if (r.status >= 300 && r.status < 400) {
        const std::string to = r.header("location");
        return head + "the server redirects this request" + code +
               (to.empty() ? std::string() : " to " + displayUrl(to)) +
               "; not followed: only finding the address book with --url follows a redirection";
    }
    switch (r.status) {
    case 401:
        // The order matters: a 401 despite a password means it was refused, while without one the
        // advice depends on whether a user name is known.
        if (http.havePassword)
            return head + "the server refused the user name or password" + code;
        if (!http.user.empty())
            return head + "the server asks for the password of " + http.user + code +
                   ", and none was given: put it in a file and name the file with "
                   "--password-file, or put it in the environment variable "
                   "ZORVEK_CARDDAV_PASSWORD, or run sync on a terminal to be asked for it";
        return head + "the server asks for a user name and password" + code +
               ": name the user with --user, and put the password in a file named with "
               "--password-file or in the environment variable ZORVEK_CARDDAV_PASSWORD (or run "
               "sync on a terminal to be asked for it)";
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
        // Takes the 5xx codes without a case of their own, such as 503; what remains, such as 400,
        // is reported as unexpected.
        if (r.status >= 500)
            return head + "the server failed" + code;
        return head + "unexpected answer from the server" + code;
    }
}

Server::Server(Http &http, const std::string &bookUrl) : m_http(http)
{
    const std::optional<Url> u = Url::parse(bookUrl);
    if (!u)
        throw Failure(displayUrl(bookUrl) + ": not an http:// or https:// URL with a host");
    // The closing slash makes relative hrefs resolve inside the book: "a.vcf" against "/book/" is
    // "/book/a.vcf", but against "/book" it would be "/a.vcf".
    m_book = u->withSlash();
    m_bookText = m_book.text();
}

// Returns an empty string when `href` can be a card of this book, else a reason that callers
// append to their own message. The origin is compared before the paths, since an equal path on
// another server means nothing.
std::string Server::notACard(const std::string &href) const
{
    const std::optional<Url> u = m_book.join(href);
    if (!u)
        return "it is no http(s) URL";
    if (!u->sameOrigin(m_book))
        return "it names another server (" + escapedForTerminal(u->origin()) + ")";
    // Tested ahead of the next check so that the book gets its own wording; it is not strictly
    // inside itself.
    if (u->path() == m_book.path())
        return "it is the address book itself";
    if (!u->isStrictlyInside(m_book))
        return "it lies outside the address book (" + escapedForTerminal(u->path()) + ")";
    return {};
}

std::string Server::requestUrl(const std::string &method, const std::string &href) const
{
    if (const std::string why = notACard(href); !why.empty())
        throw Failure(method + " of the card " + quotedForTerminal(href) + " not sent: " + why);
    // The dereference relies on the check above: `notACard` returns empty only after the same join
    // has given a URL.
    return m_book.join(href)->text();
}

std::string Server::urlOf(const std::string &href) const
{
    if (const std::string why = notACard(href); !why.empty())
        throw Failure("the card " + quotedForTerminal(href) + " is not requested: " + why);
    return m_book.join(href)->text();
}

// For messages only: an href that is no card of this book is quoted as received instead of
// throwing, so an error text can still be built.
std::string Server::shown(const std::string &href) const
{
    if (notACard(href).empty())
        return m_book.join(href)->shown();
    return quotedForTerminal(href);
}

// Has three outcomes: true for the book itself, which a listing may include among its members,
// false for a card inside it, and a throw for anything else.
bool Server::checkedSelf(const std::string &href, const std::string &what) const
{
    // Adding the slash before comparing lets "/book" count as the book "/book/", which the plain
    // comparison in `notACard` would not. That is why this test comes first.
    if (const std::optional<Url> u = m_book.join(href);
        u && u->sameOrigin(m_book) && u->withSlash().path() == m_book.path())
        return true;
    if (const std::string why = notACard(href); !why.empty())
        malformedAnswer(what, "the card " + quotedForTerminal(href) + ": " + why);
    return false;
}

// Asks the given URL first, then /.well-known/carddav if that named neither principal nor home,
// then the principal if the home is still unknown, and last lists the home's books. `choose` is
// called only for two or more books and must return an index into the list it gets; one out of
// range makes `at` throw.
std::string Server::discover(
    Http &http, const std::string &url,
    const std::function<std::size_t(const std::vector<std::pair<std::string, std::string>> &)>
        &choose,
    const std::string &create)
{
    const HttpOptions &pw = http.options();
    const Discovery d{http};
    const std::optional<Url> start = Url::parse(url);
    if (!start)
        throw Failure(displayUrl(url) + ": not an http:// or https:// URL with a host");
    const std::vector<std::string> davProps = {"resourcetype", "displayname",
                                               "current-user-principal"};
    Url at = *start;
    Response r = d.ask(at, propfind(at.text(), 0, davProps, {"addressbook-home-set"}));
    std::string principal;
    std::string home;
    // Copied after `ask`, which may have moved `at`; the hrefs in the answer are relative to the
    // URL that gave it.
    Url base = at; // the URL whose answer named the principal or the home
    if (ok(r)) {
        const dav::Multistatus ms = dav::parse(r.body, "PROPFIND " + at.shown());
        if (!ms.entries.empty() &&
            (ms.entries.front().status == 404 || ms.entries.front().status == 410)) {
            // The request as a whole succeeded with the 404 or 410 inside its body. Copying the
            // inner status makes `describeFailure` report that nothing is at the address, instead
            // of a puzzling 207.
            r.status = ms.entries.front().status;
            throw Failure(describeFailure(r, "PROPFIND " + at.shown(), pw));
        }
        // With `create` set, a URL that already is an address book does not end the search: the
        // home is still needed as the place for the new one.
        if (!ms.entries.empty() && isAddressBook(ms.entries.front()) && create.empty())
            return at.withSlash().text();
        principal = firstHref(ms, Dav + "current-user-principal");
        home = firstHref(ms, Card + "addressbook-home-set");
    } else if (r.status == 401 || r.status == 403 || r.status == 404 || r.status == 410 ||
               r.status == 0 || r.status >= 500 || (r.status >= 300 && r.status < 400)) {
        // Other failures, such as 400 or 405, pass on to the well-known address, because principal
        // and home are still empty.
        throw Failure(describeFailure(r, "PROPFIND " + at.shown(), pw));
    }
    if (principal.empty() && home.empty()) {
        // An absolute path replaces the whole path of `at`, so the well-known address is asked on
        // the host that answered, not necessarily the one typed.
        Url wellKnown = *at.join("/.well-known/carddav");
        const std::string what = "PROPFIND " + wellKnown.shown();
        r = d.ask(wellKnown, propfind(wellKnown.text(), 0, davProps, {"addressbook-home-set"}));
        if (ok(r)) {
            const dav::Multistatus ms = dav::parse(r.body, "PROPFIND " + wellKnown.shown());
            principal = firstHref(ms, Dav + "current-user-principal");
            home = firstHref(ms, Card + "addressbook-home-set");
            base = wellKnown;
        } else if (r.status == 401 || r.status == 0) {
            // Other failures here, such as 404, leave both names empty and end in the "not an
            // address book" message below.
            throw Failure(describeFailure(r, what, pw));
        }
    }
    // Skipped when an answer has already named the home, even if it named a principal too.
    if (home.empty() && !principal.empty()) {
        Url p = d.follow(base, principal, "PROPFIND " + base.shown());
        r = d.ask(p, propfind(p.text(), 0, {}, {"addressbook-home-set"}));
        if (!ok(r))
            throw Failure(describeFailure(r, "PROPFIND " + p.shown(), pw));
        home =
            firstHref(dav::parse(r.body, "PROPFIND " + p.shown()), Card + "addressbook-home-set");
        // From here on the home's href is relative to the principal's answer, not to the first
        // one.
        base = p;
    }
    if (home.empty())
        throw Failure(start->shown() +
                      ": not an address book, and the server names no address books for this "
                      "user there");
    Url h = d.follow(base, home, "PROPFIND " + base.shown()).withSlash();
    if (!create.empty())
        return makeAddressBook(http, h.text(), create);
    r = d.ask(h, propfind(h.text(), 1, {"resourcetype", "displayname"}, {}));
    if (!ok(r))
        throw Failure(describeFailure(r, "PROPFIND " + h.shown(), pw));
    std::vector<std::pair<std::string, std::string>> books;
    for (const auto &e : dav::parse(r.body, "PROPFIND " + h.shown()).entries) {
        if (!isAddressBook(e))
            continue;
        const auto name = e.props.find(Dav + "displayname");
        // Each book's href goes through `follow`, so one that may not be followed ends the
        // discovery even if the user would have chosen another. A book without a displayname gets
        // an empty name.
        books.emplace_back(name == e.props.end() ? std::string() : name->second.text,
                           d.follow(h, e.href, "PROPFIND " + h.shown()).withSlash().text());
    }
    if (books.empty())
        throw Failure(start->shown() + ": the server has no address book for this user (at " +
                      h.shown() + "); make one with --create NAME");
    if (books.size() == 1)
        return books.front().second;
    return books.at(choose(books)).second;
}

// Answers true only when the book lists POST among its methods and has no add-member property. A
// failed request or an answer that cannot be parsed gives false, not an error, since cards can
// also be sent singly.
bool Server::offersBulkImport()
{
    const Response r =
        m_http.send(propfind(m_bookText, 0, {"supported-method-set", "add-member"}, {}));
    if (!ok(r))
        return false;
    try {
        const dav::Multistatus ms = dav::parse(r.body, "PROPFIND " + m_book.shown());
        if (ms.entries.empty())
            return false;
        const auto &props = ms.entries.front().props;
        // With add-member (RFC 5995), POST is a way to add a single member, so its presence would
        // not show that bulk import is offered.
        if (props.count(Dav + "add-member"))
            return false;
        const auto methods = props.find(Dav + "supported-method-set");
        if (methods == props.end())
            return false;
        for (const auto &m : methods->second.names)
            if (m == "POST")
                return true;
    } catch (const Failure &) {
        // An answer not understood: the cards go one by one.
    }
    return false;
}

// An empty `token` asks for all cards, any other for the changes since that token was given out.
Listing Server::list(const std::string &token)
{
    const HttpOptions &pw = m_http.options();
    const std::string what = "REPORT " + m_book.shown();
    const Response r = m_http.send({"REPORT",
                                    m_bookText,
                                    {"Depth: 1", "Content-Type: application/xml; charset=utf-8"},
                                    dav::syncCollectionBody(token)});
    // A listing sent elsewhere is no empty address book: it ends the sync.
    if (r.status == 401 || r.status == 404 || r.status == 410 || r.status == 0 ||
        (r.status >= 300 && r.status < 400) || (r.status >= 500 && r.status != 501))
        throw Failure(describeFailure(r, what, pw));
    // 501 gets here too, as it says the report is not supported. With a token, a 403 leads to a
    // second try without one; if that is refused as well, PROPFIND takes over. The recursion goes
    // one level deep at most, because the second call's token is empty.
    if (!ok(r)) {
        // A token the server no longer knows, or no sync-collection at all.
        if (!token.empty())
            return list({});
        return fullByPropfind();
    }
    const dav::Multistatus ms = dav::parse(r.body, what);
    if (hasControl(ms.syncToken))
        malformedAnswer(what, "its sync token holds control characters");
    Listing l;
    // After a retry without the token this is true, which tells the caller that the listing is
    // complete and not a set of changes.
    l.full = token.empty();
    l.token = ms.syncToken;
    for (const auto &e : ms.entries) {
        if (checkedSelf(e.href, what))
            continue;
        const std::string n = dav::normalHref(e.href);
        // A card named both as present and as gone is a contradiction too, so both sets are
        // searched.
        if (l.present.count(n) || l.gone.count(n))
            malformedAnswer(what, "it lists the card " + quotedForTerminal(e.href) + " twice");
        // In a sync-collection answer a 404 on an entry reports a removed card, not a failed
        // request.
        if (e.status == 404 || e.status == 410) {
            l.gone.insert(n);
            continue;
        }
        const std::string etag = etagOf(e);
        if (hasControl(etag))
            malformedAnswer(what, "the ETag of the card " + quotedForTerminal(e.href) +
                                      " holds control characters");
        // The card text stays empty here; `fetch` brings it.
        l.present[n] = Remote{e.href, etag, {}};
    }
    return l;
}

// Fills neither `gone` nor the token: a removed card shows only by its absence from `present`.
Listing Server::fullByPropfind()
{
    const std::string what = "PROPFIND " + m_book.shown();
    const Response r = m_http.send(propfind(m_bookText, 1, {"getetag", "resourcetype"}, {}));
    if (!ok(r))
        throw Failure(describeFailure(r, what, m_http.options()));
    const dav::Multistatus ms = dav::parse(r.body, what);
    Listing l;
    // Must become true from the book's own entry. Otherwise a plain folder, or an answer that
    // leaves the book out, would pass for an address book, perhaps an empty one.
    bool selfIsBook = false;
    std::set<std::string> seen;
    for (const auto &e : ms.entries) {
        if (checkedSelf(e.href, what)) {
            selfIsBook = isAddressBook(e);
            continue;
        }
        const std::string n = dav::normalHref(e.href);
        // Kept apart from l.present so that a repeated collection, which is not stored, is noticed
        // as well.
        if (!seen.insert(n).second)
            malformedAnswer(what, "it lists " + quotedForTerminal(e.href) + " twice");
        // A plain card has an empty resourcetype; an entry without the property is taken as a card
        // too.
        if (e.props.count(Dav + "resourcetype") &&
            !e.props.at(Dav + "resourcetype").children.empty())
            continue; // a collection inside
        const std::string etag = etagOf(e);
        if (hasControl(etag))
            malformedAnswer(what, "the ETag of the card " + quotedForTerminal(e.href) +
                                      " holds control characters");
        l.present[n] = Remote{e.href, etag, {}};
    }
    if (!selfIsBook)
        throw Failure(m_book.shown() + ": not an address book");
    return l;
}

std::map<std::string, Remote> Server::fetch(const std::vector<std::string> &hrefs)
{
    const std::string what = "REPORT addressbook-multiget " + m_book.shown();
    // vCard 4.0 is asked for: a server that stores 3.0 converts, and its 3.0 cards would need
    // what the 4.0 ones do not (an N) when sent back. A server that refuses the version, or
    // leaves the cards out for it, is asked again for its own.
    const auto attempt = [&](bool version4) -> std::optional<std::map<std::string, Remote>> {
        // No hrefs make no requests: the result is an empty map and m_version4 stays as it was.
        std::vector<Request> requests;
        for (std::size_t i = 0; i < hrefs.size(); i += BatchSize) {
            const std::vector<std::string> batch(
                hrefs.begin() + static_cast<std::ptrdiff_t>(i),
                hrefs.begin() + static_cast<std::ptrdiff_t>(std::min(hrefs.size(), i + BatchSize)));
            requests.push_back({"REPORT",
                                m_bookText,
                                {"Depth: 1", "Content-Type: application/xml; charset=utf-8"},
                                dav::multigetBody(batch, version4)});
        }
        std::map<std::string, Remote> out;
        // A few batches at a time, each answer let go once read: the answers in memory at once
        // stay a few, however many batches there are.
        constexpr std::size_t Together = 4;
        // 1050 hrefs make 11 requests, sent in groups of 4, 4 and 3, so the answers to at most 400
        // hrefs are held at once.
        for (std::size_t g = 0; g < requests.size(); g += Together) {
            std::vector<Response> answers =
                m_http.sendAll({requests.begin() + static_cast<std::ptrdiff_t>(g),
                                requests.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min(requests.size(), g + Together))});
            for (Response &r : answers) {
                if (version4 && (r.status == 400 || r.status == 403 || r.status == 415 ||
                                 r.status == 422 || r.status == 501))
                    return std::nullopt;
                if (!ok(r))
                    throw Failure(describeFailure(r, what, m_http.options()));
                const dav::Multistatus ms = dav::parse(r.body, what);
                // A successful entry without card data may mean that the server could not give
                // version 4.0. The book's own entry has none by nature and does not count.
                if (version4)
                    for (const auto &e : ms.entries)
                        if (e.status < 300 && !e.props.count(Card + "address-data") &&
                            !checkedSelf(e.href, what))
                            return std::nullopt;
                readFetched(ms, what, out);
                // Swapping with an empty string gives the memory back now, which clear() need not
                // do; the answers would otherwise keep it until the group is done.
                std::string().swap(r.body);
            }
        }
        return out;
    };
    if (m_version4)
        if (auto cards = attempt(true))
            return std::move(*cards);
    // Stays false for later calls on this Server, so a refusal costs one wasted attempt, not one
    // per fetch.
    m_version4 = false;
    // The dereference holds because both nullopt returns in `attempt` require version4.
    return std::move(*attempt(false));
}

// Adds to `out`, which is shared by all batches of one attempt, so a card sent in two different
// answers is caught as well.
void Server::readFetched(const dav::Multistatus &ms, const std::string &what,
                         std::map<std::string, Remote> &out) const
{
    for (const auto &e : ms.entries) {
        if (checkedSelf(e.href, what))
            continue;
        const std::string n = dav::normalHref(e.href);
        if (out.count(n))
            malformedAnswer(what, "it sends the card " + quotedForTerminal(e.href) + " twice");
        const auto data = e.props.find(Card + "address-data");
        // A card that failed or came without data is left out silently; the caller learns of it by
        // missing its key in the map.
        if (e.status >= 300 || data == e.props.end())
            continue;
        // Measured before the CRs are put back. The shift turns bytes into whole MiB for the
        // message: 1048576 >> 20 is 1.
        if (data->second.text.size() > MaxCardBytes)
            throw Failure(what + ": the card " + shown(e.href) + " is larger than " +
                          std::to_string(MaxCardBytes >> 20) +
                          " MiB, the most this tool takes for one card");
        const std::string etag = etagOf(e);
        if (hasControl(etag))
            malformedAnswer(what, "the ETag of the card " + quotedForTerminal(e.href) +
                                      " holds control characters");
        // The ETag is taken from the same answer as the text, so the two belong together even if
        // the card changed after it was listed.
        out[n] = Remote{e.href, etag, withCrLf(data->second.text)};
    }
}

} // namespace tool::sync
