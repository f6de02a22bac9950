#pragma once

// The sync's one URL type: every URL the sync requests, compares or shows is parsed here
// (QUrl underneath), never taken apart as text.

#include <optional>
#include <string>

namespace tool::sync {

class Url {
public:
    // An absolute http or https URL with a host; nullopt for anything else.
    static std::optional<Url> parse(const std::string &text);

    // `href` (an absolute URL, a scheme-relative one, an absolute or relative path) taken
    // relative to this URL and normalised; nullopt when it is no http(s) URL with a host.
    std::optional<Url> join(const std::string &href) const;

    const std::string &scheme() const { return m_scheme; } // "http" or "https"
    const std::string &host() const { return m_host; }     // lower case, IPv6 without []
    int port() const { return m_port; }                    // the scheme's default if none given
    // The path with its dot segments removed, unreserved characters decoded and the other
    // escapes in upper case: two paths that name the same resource on any server are equal.
    const std::string &path() const { return m_path; }
    bool hasUserInfo() const { return m_userInfo; }

    // "https://host:port", the port always given.
    std::string origin() const;
    bool sameOrigin(const Url &other) const { return origin() == other.origin(); }
    // Same origin, and the path lies below `collection`'s path (which ends in "/"), not on it.
    bool isStrictlyInside(const Url &collection) const;
    // The same URL with a "/" at the end of its path.
    Url withSlash() const;

    // What is requested: scheme, host, port when not the default, path and query.
    std::string text() const;
    // For messages: the text, control characters escaped.
    std::string shown() const;

    // A literal loopback address (127.0.0.0/8, ::1), or the name "localhost" when every
    // address it resolves to is one.
    bool isLoopback() const;

    // Why following a move (a redirect, or an address book named by discovery) from `from`
    // to `to` would be wrong; empty when it is fine: the same origin, https to https, or
    // plain http from this machine to this machine.
    static std::string refusedMove(const Url &from, const Url &to);

    bool operator==(const Url &other) const { return text() == other.text(); }

private:
    std::string m_scheme;
    std::string m_host;
    int m_port = 0;
    std::string m_path;
    std::string m_query; // encoded, without "?"; empty when none
    bool m_hasQuery = false;
    bool m_userInfo = false;
};

// `text` as a terminal may show it: control characters (C0, DEL and the C1 range of UTF-8)
// as \xNN, so that a server's text cannot move the cursor or change the terminal.
std::string escapedForTerminal(const std::string &text);

// True when `text` holds a control character (tab included): no such value from a server
// goes back into a request.
bool hasControl(const std::string &text);

} // namespace tool::sync
