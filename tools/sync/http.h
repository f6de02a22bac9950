#pragma once

// HTTP for the sync: libcurl with one multi handle, so that connections are kept and several
// requests can be in flight. The password is handed to libcurl only; no text this file makes
// contains it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tool::sync {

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
    int answers = 0; // HTTP answers read for it (redirections and authentication rounds too)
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
    // True once the server asked for Digest.
    bool usesDigest() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    HttpOptions m_options;
    std::uint64_t m_requests = 0;
};

// The URL with any user and password part removed, for messages.
std::string displayUrl(const std::string &url);
// The scheme, host and port of `url` ("https://host:port"), and its path.
std::string originOf(const std::string &url);
std::string pathOf(const std::string &url);
std::string hostOf(const std::string &url);
// `href` (a path or an absolute URL) made absolute against `base`.
std::string resolve(const std::string &base, const std::string &href);
bool isLoopbackHost(const std::string &host);

} // namespace tool::sync
