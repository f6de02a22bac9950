#pragma once

// The address book on the server: finding it, listing its cards and fetching them.

#include "tools/sync/dav.h"
#include "tools/sync/http.h"
#include "tools/sync/url.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tool::sync {

struct Remote {
    std::string href; // as the server wrote it (a path)
    std::string etag;
    std::string card; // empty until fetched
};

// What the server says about its cards: every card (`full`), or what changed since a token.
struct Listing {
    bool full = true;
    std::map<std::string, Remote> present; // by normal href
    std::set<std::string> gone;            // normal hrefs (only when not full)
    std::string token;                     // empty: the server keeps none
};

// The most one card may hold (address-data of a fetch); a larger one ends the sync with an
// error naming it.
inline constexpr std::size_t MaxCardBytes = std::size_t(4) << 20;

// The ETag an entry of a multistatus names, as written; empty when none.
std::string etagOf(const dav::Entry &e);
// Ends the sync for an answer to `what` that is not used: "malformed answer", and `why`.
[[noreturn]] void malformedAnswer(const std::string &what, const std::string &why);
// A text from the server (an href, a UID) in quotes, safe to print on a terminal.
std::string quotedForTerminal(const std::string &text);

// Plain words for an HTTP answer that is not a success, naming what was asked.
std::string describeFailure(const Response &r, const std::string &what, const HttpOptions &http);

// Every answer is checked before it is used: each card it names lies strictly inside the
// address book (same scheme, host and port, below the book's path once normalised), is named
// once, and its ETag, like the sync token, holds no control characters. Anything else is a
// malformed answer: a Failure naming the card, before any of the answer is used.
class Server {
public:
    // Failure when `bookUrl` is no http(s) URL.
    Server(Http &http, const std::string &bookUrl);

    // The address book that `url` names or leads to: the URL itself, else through
    // /.well-known/carddav, the current user's principal and its address book home. With
    // several books, `choose` picks one of them (names and URLs) or throws. With `create`,
    // a new book of that name is made in the home instead (see makeAddressBook). Redirections
    // are followed here only: within the origin, from https to https, or over plain http from
    // this machine to this machine; a move to another origin is said on stderr.
    static std::string discover(
        Http &http, const std::string &url,
        const std::function<std::size_t(const std::vector<std::pair<std::string, std::string>> &)>
            &choose,
        const std::string &create = {});

    // Changes since `token` (sync-collection), or every card when the token is empty, not
    // accepted or the server has no sync-collection (PROPFIND, Depth 1).
    Listing list(const std::string &token);

    // Fetches the cards (addressbook-multiget in batches, as vCard 4.0 where the server gives
    // it); hrefs the server no longer has are left out of the answer.
    std::map<std::string, Remote> fetch(const std::vector<std::string> &hrefs);

    // True when the address book takes new cards in bulk (bulk.h): it allows POST (in its
    // DAV:supported-method-set) and names no DAV:add-member, for which a POST makes one card.
    bool offersBulkImport();

    const std::string &book() const { return m_bookText; }
    const Url &bookUrl() const { return m_book; }
    // The URL to send `method` to for the card `href`; Failure naming the card and why when
    // it does not lie inside the address book (then nothing is sent).
    std::string requestUrl(const std::string &method, const std::string &href) const;
    // The same for any request (Failure: "the card … is not requested: why").
    std::string urlOf(const std::string &href) const;
    // The card's URL for messages (its href as given when it is no URL inside the book).
    std::string shown(const std::string &href) const;
    // Why `href` is not a card of the address book; empty when it is one.
    std::string notACard(const std::string &href) const;

private:
    Listing fullByPropfind();
    // The cards of one fetch's answer into `out`; Failure for a malformed one.
    void readFetched(const dav::Multistatus &ms, const std::string &what,
                     std::map<std::string, Remote> &out) const;
    // True for the book's own entry in a listing; Failure for an href outside the book.
    bool checkedSelf(const std::string &href, const std::string &what) const;

    Http &m_http;
    Url m_book;
    std::string m_bookText;
    bool m_version4 = true; // false once the server refused to convert
};

} // namespace tool::sync
