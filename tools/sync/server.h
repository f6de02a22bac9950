#pragma once

// The address book on the server: finding it, listing its cards and fetching them.

#include "tools/sync/http.h"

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

// Plain words for an HTTP answer that is not a success, naming what was asked.
std::string describeFailure(const Response &r, const std::string &what, bool havePassword);

class Server {
public:
    Server(Http &http, std::string bookUrl) : m_http(http), m_book(std::move(bookUrl)) {}

    // The address book that `url` names or leads to: the URL itself, else through
    // /.well-known/carddav, the current user's principal and its address book home. With
    // several books, `choose` picks one of them (names and URLs) or throws. With `create`,
    // a new book of that name is made in the home instead (see makeAddressBook).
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

    const std::string &book() const { return m_book; }
    std::string urlOf(const std::string &href) const { return resolve(m_book, href); }

private:
    Listing fullByPropfind();

    Http &m_http;
    std::string m_book;
    bool m_version4 = true; // false once the server refused to convert
};

} // namespace tool::sync
