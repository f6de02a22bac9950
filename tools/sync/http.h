#pragma once

// HTTP for the sync: libcurl with one multi handle, so that connections are kept and several
// requests can be in flight. The password is handed to libcurl only; no text this file makes
// contains it. Redirections are never followed here: a 3xx comes back as the answer, its
// Location header for the caller to judge; so the password goes only where a request is sent.
// A request whose URL or headers hold a control character is not sent at all. Of the answer
// to a PUT or DELETE only a refusal's body is kept (its first 64 KiB, for the reason).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tool::sync {

// The most one answer may hold (body; its header lines get 256 KiB, below libcurl's own
// limit): a server that sends more, or claims to, ends the request with an error instead of
// filling the memory.
inline constexpr std::size_t MaxAnswerBytes = std::size_t(64) << 20;
inline constexpr std::size_t MaxHeaderBytes = std::size_t(256) << 10;

struct Request {
    std::string method;
    std::string url;
    std::vector<std::string> headers; // "Name: value"
    std::string body;
};

struct Response {
    long status = 0;   // 0: no answer (see `error`)
    std::string error; // the transport failure in plain words, empty when answered
    std::string body;
    std::map<std::string, std::string> headers; // lower-case names, last value wins
    int answers = 0; // HTTP answers read for it (authentication rounds too)
    std::string header(const std::string &lowerName) const
    {
        const auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct HttpOptions {
    std::string user;
    std::string password;
    bool havePassword = false;
    long timeoutSeconds = 30;
    int inFlight = 4;
    bool digest = false; // the server asks for Digest (else Basic is sent at once)
    std::size_t maxAnswerBytes = MaxAnswerBytes;
};

class Http {
public:
    explicit Http(HttpOptions options);
    ~Http();
    Http(const Http &) = delete;
    Http &operator=(const Http &) = delete;

    Response send(const Request &request);
    // Sends the requests with up to `inFlight` of them at once; answers in request order.
    std::vector<Response> sendAll(const std::vector<Request> &requests);

    std::uint64_t requestCount() const { return m_requests; }
    bool havePassword() const { return m_options.havePassword; }
    const HttpOptions &options() const { return m_options; }
    // True once the server asked for Digest.
    bool usesDigest() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    HttpOptions m_options;
    std::uint64_t m_requests = 0;
};

// The URL without any user and password part and with control characters escaped, for
// messages.
std::string displayUrl(const std::string &url);
// Text forms over Url for callers that keep URLs as text: the normalised path of `url` ("/"
// when it is no URL), and `href` joined to `base` (empty when that is no http(s) URL).
std::string pathOf(const std::string &url);
std::string resolve(const std::string &base, const std::string &href);

} // namespace tool::sync
