#pragma once

// Many new cards in one request, where the server takes them so (Cyrus IMAP's bulk import):
// a POST to the address book whose body holds the cards one after another, answered with a
// multistatus that names, for each card by its UID (CS:uid), the href the server made for it
// and its ETag, or its status and DAV:error when it was refused. The server makes the names,
// so a card sent this way is found again by its UID, not by its href.

#include "tools/sync/server.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tool::sync {

// The namespace of the UIDs in the answer.
inline constexpr const char *CalendarServerNs = "http://calendarserver.org/ns/";

// What became of one card of a bulk POST.
struct Imported {
    long status = 0;  // the card's own status: 2xx stored
    std::string href; // as the server wrote it (stored cards only)
    std::string etag; // quoted, as in the server's listings; empty when not told
};

// Reads the answer to a bulk POST of the cards whose UIDs are `uids` (each once): by UID,
// what became of each. Each UID sent is answered exactly once, and each stored card is named
// by an href of a card inside the address book, once, not among `taken` (normal hrefs of the
// cards already synced), with an ETag free of control characters. Anything else (a UID not
// sent, one answered twice or not at all) is a malformed answer: a Failure naming `what`,
// before any of it is used.
std::map<std::string, Imported> readBulkAnswer(const Server &server, const std::string &body,
                                               const std::vector<std::string> &uids,
                                               const std::set<std::string> &taken,
                                               const std::string &what);

} // namespace tool::sync
