// URLs of the sync, parsed with QUrl; paths normalised as RFC 3986 asks.

#include "tools/sync/url.h"

#include "common/hex.h"

#include <QString>
#include <QUrl>

#include <cstdio>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tool::sync {
namespace {

// The unreserved set of RFC 3986, written out as ASCII ranges so that the locale has no say.
bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Escapes of unreserved characters decoded, the others in upper case.
std::string normalEscapes(const std::string &path)
{
    // For example "%7euser%2fa" becomes "~user%2Fa": the tilde is decoded, the slash stays escaped
    // because decoding it would add a path segment.
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // The length test keeps both digits within the text. A "%" without two hex digits after it
        // is copied as it stands.
        const int hi = path[i] == '%' && i + 2 < path.size() ? common::hexValue(path[i + 1]) : -1;
        const int lo = hi >= 0 ? common::hexValue(path[i + 2]) : -1;
        if (lo < 0) {
            out += path[i];
            continue;
        }
        const auto c = static_cast<unsigned char>(hi * 16 + lo);
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        // Skips the two digits, and the loop steps past the "%". Output is not scanned again, so
        // "%2541" stays "%2541" and does not turn into "A".
        i += 2;
    }
    return out;
}

// RFC 3986, 5.2.4, over whole segments.
std::string withoutDotSegments(const std::string &path)
{
    std::vector<std::string> kept;
    std::size_t pos = 0;
    bool endsInDirectory = false;
    // The "<=" lets a closing slash yield one last empty segment, which is kept: "/a/" gives "a"
    // and "", joined again as "/a/".
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string segment = path.substr(pos, slash - pos);
        const bool last = slash == path.size();
        if (segment == "..") {
            // A ".." at the root has nothing to remove and is dropped: "/../a" becomes "/a".
            if (!kept.empty())
                kept.pop_back();
            endsInDirectory = last;
        } else if (segment == ".") {
            endsInDirectory = last;
        } else if (!(segment.empty() && pos == 0)) {
            kept.push_back(segment);
            endsInDirectory = false;
        }
        pos = slash + 1;
    }
    std::string out;
    for (const auto &s : kept)
        out += "/" + s;
    // A path that ended in a dot segment names a directory: "/a/b/.." becomes "/a/". An empty path
    // becomes "/".
    if (endsInDirectory || out.empty())
        out += "/";
    return out;
}

int defaultPort(const std::string &scheme)
{
    return scheme == "https" ? 443 : 80;
}

std::optional<Url> fromQUrl(const QUrl &u)
{
    if (!u.isValid() || u.isRelative())
        return std::nullopt;
    const std::string scheme = u.scheme().toLower().toStdString();
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    // Goes back through parse() so that a resolved URL is normalised just as a typed one. The
    // fragment is dropped, as it is not part of a request.
    std::string text = u.toString(QUrl::FullyEncoded | QUrl::RemoveFragment).toStdString();
    return Url::parse(text);
}

} // namespace

std::optional<Url> Url::parse(const std::string &text)
{
    if (hasControl(text))
        return std::nullopt;
    const QUrl u(QString::fromStdString(text), QUrl::TolerantMode);
    if (!u.isValid() || u.isRelative())
        return std::nullopt;
    Url url;
    url.m_scheme = u.scheme().toLower().toStdString();
    if (url.m_scheme != "http" && url.m_scheme != "https")
        return std::nullopt;
    url.m_host = u.host(QUrl::FullyEncoded).toLower().toStdString();
    if (url.m_host.empty())
        return std::nullopt;
    url.m_port = u.port(defaultPort(url.m_scheme));
    // Escapes come first: "%2e%2e" has to be ".." before dot segments are removed, or it would
    // pass as a plain name.
    url.m_path = withoutDotSegments(normalEscapes(u.path(QUrl::FullyEncoded).toStdString()));
    url.m_hasQuery = u.hasQuery();
    url.m_query = u.query(QUrl::FullyEncoded).toStdString();
    // Only the presence of user info is remembered; text() and shown() therefore never contain it.
    url.m_userInfo = !u.userInfo().isEmpty();
    return url;
}

std::optional<Url> Url::join(const std::string &href) const
{
    if (hasControl(href))
        return std::nullopt;
    if (href.empty())
        return *this; // the base itself (RFC 3986, 5.2.2)
    const QUrl ref(QString::fromStdString(href), QUrl::TolerantMode);
    if (!ref.isValid())
        return std::nullopt;
    // Relative paths replace what follows the base's last slash: "a.vcf" on "/book/" gives
    // "/book/a.vcf", on "/book" it gives "/a.vcf". withSlash() makes the first form.
    return fromQUrl(QUrl(QString::fromStdString(text())).resolved(ref));
}

std::string Url::origin() const
{
    const std::string host = m_host.find(':') != std::string::npos ? "[" + m_host + "]" : m_host;
    return m_scheme + "://" + host + ":" + std::to_string(m_port);
}

bool Url::isStrictlyInside(const Url &collection) const
{
    if (!sameOrigin(collection))
        return false;
    // With the slash, "/book" does not take in "/book2/a.vcf". The size test below then rules out
    // the book itself. The escapes searched for are in upper case only, which suffices because
    // parse() normalised the path.
    std::string base = collection.m_path;
    if (base.empty() || base.back() != '/')
        base += '/';
    if (m_path.size() <= base.size() || m_path.compare(0, base.size(), base) != 0)
        return false;
    // An escaped slash or backslash may be decoded by the server into a step elsewhere.
    for (const char *bad : {"%2F", "%5C", "\\"})
        if (m_path.find(bad, base.size()) != std::string::npos)
            return false;
    return true;
}

Url Url::withSlash() const
{
    Url u = *this;
    if (u.m_path.empty() || u.m_path.back() != '/')
        u.m_path += '/';
    return u;
}

std::string Url::text() const
{
    std::string s = m_scheme + "://";
    s += m_host.find(':') != std::string::npos ? "[" + m_host + "]" : m_host;
    if (m_port != defaultPort(m_scheme))
        s += ":" + std::to_string(m_port);
    s += m_path;
    if (m_hasQuery)
        s += "?" + m_query;
    return s;
}

std::string Url::shown() const
{
    return escapedForTerminal(text());
}

// Literal addresses are decided without a lookup, and "localhost" is the one name resolved; other
// names are refused even if they lead to this machine.
bool Url::isLoopback() const
{
    in_addr v4{};
    if (::inet_pton(AF_INET, m_host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, m_host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    if (m_host != "localhost")
        return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo("localhost", nullptr, &hints, &found) != 0)
        return false;
    // An empty list counts as not loopback, and so does an address of another family: one such
    // entry makes the answer false.
    bool all = found != nullptr;
    for (const addrinfo *a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            const auto *s = reinterpret_cast<const sockaddr_in *>(a->ai_addr);
            all = all && (ntohl(s->sin_addr.s_addr) >> 24) == 127;
        } else if (a->ai_family == AF_INET6) {
            const auto *s = reinterpret_cast<const sockaddr_in6 *>(a->ai_addr);
            all = all && IN6_IS_ADDR_LOOPBACK(&s->sin6_addr);
        } else {
            all = false;
        }
    }
    ::freeaddrinfo(found);
    return all;
}

std::string Url::refusedMove(const Url &from, const Url &to)
{
    if (from.sameOrigin(to))
        return {};
    if (from.scheme() == "https" && to.scheme() == "https")
        return {};
    if (to.scheme() == "http" && to.isLoopback() && from.isLoopback())
        return {};
    if (to.scheme() == "http")
        return "plain HTTP to another server (" + escapedForTerminal(to.host()) +
               ") would send the password and the cards unprotected";
    return "a move from plain HTTP to another server (" + escapedForTerminal(to.host()) +
           ") may have been put in on the way";
}

std::string escapedForTerminal(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    char buffer[8];
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because with a signed char the bytes from 0x80 up would be negative and count
        // as below 0x20.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
            out += buffer;
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            std::snprintf(buffer, sizeof buffer, "\\u%04X",
                          static_cast<unsigned>(static_cast<unsigned char>(text[i + 1])));
            out += buffer;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool hasControl(const std::string &text)
{
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

} // namespace tool::sync
