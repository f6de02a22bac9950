#pragma once

// The WebDAV and CardDAV parts of the sync: request bodies and the reading of multistatus
// answers (QXmlStreamReader).

#include <map>
#include <string>
#include <vector>

namespace tool::sync::dav {

inline constexpr const char *DavNs = "DAV:";
inline constexpr const char *CardNs = "urn:ietf:params:xml:ns:carddav";

// One property of a response: its text, the hrefs inside it, the names of its child
// elements ("{namespace}local") and their `name` attributes where they have one (the
// methods of a DAV:supported-method-set).
struct Prop {
    std::string text;
    std::vector<std::string> hrefs;
    std::vector<std::string> children;
    std::vector<std::string> names;
};

struct Entry {
    std::string href;
    long status = 200;                 // the response's own status, or 200 when it has propstats
    std::map<std::string, Prop> props; // found (2xx propstat) properties by "{ns}local"
    std::map<std::string, Prop> error; // the children of its own DAV:error, by "{ns}local"
};

struct Multistatus {
    std::vector<Entry> entries;
    std::string syncToken;
};

// Throws tool::Failure naming `what` when the text is not a well-formed multistatus.
Multistatus parse(const std::string &xml, const std::string &what);

std::string propfindBody(const std::vector<std::string> &davProps,
                         const std::vector<std::string> &cardProps);
std::string syncCollectionBody(const std::string &token);
// Asks for vCard 4.0 (`version4`), or for the cards as the server stores them.
std::string multigetBody(const std::vector<std::string> &hrefs, bool version4 = true);

// The reason in the body of a refusal, in a line of at most 200 characters ("" when none):
// a DAV:error's precondition element and its description ("valid-address-data: Failed
// restriction checks"), else the first line of the text with any markup left out.
std::string errorReason(const std::string &body);

// The body that makes a collection an address book named `displayName`: an extended MKCOL
// (`root` "mkcol", RFC 5689) or, for a collection made plain, a PROPPATCH ("propertyupdate").
std::string newBookBody(const char *root, const std::string &displayName);

// Percent-decoded path of an href (an absolute URL reduced to its path), for comparing.
std::string normalHref(const std::string &href);

} // namespace tool::sync::dav
