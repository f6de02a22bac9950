// HTTP for the sync over libcurl.

#include "tools/sync/http.h"

#include "tools/sync/url.h"

#include <QString>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <deque>

namespace tool::sync {
namespace {

// Handles allocated by libcurl must go back through its own cleanup function, so the unique_ptr
// gets this deleter instead of the default delete.
struct EasyDeleter {
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The most kept of a refusal's body, for its reason.
constexpr std::size_t RefusalBytes = std::size_t(64) << 10;

// Changes ASCII letters only, independent of the locale, which suits header names and
// authentication schemes.
std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// One transfer: its handle, what it sends and what came back.
struct Transfer {
    // These three are borrowed: the pool owns the handle, and the request and response are
    // elements of the vectors in sendAll, which do not grow while transfers run.
    CURL *handle = nullptr;
    const Request *request = nullptr;
    Response *response = nullptr;
    // libcurl does not copy the header list, so it has to live as long as the transfer.
    Slist headers;
    bool retriedWithDigest = false;
    std::size_t maxBody = MaxAnswerBytes;
    // Counts body bytes whether they are kept or dropped. It is not reset when a new answer
    // begins, so the limit covers all rounds of one transfer together.
    std::size_t received = 0;
    bool keepBody = true;
    // Of the answer to a PUT or DELETE only a refusal's body is kept, its start: the reason.
    bool bodyOfRefusalOnly = false;
    std::size_t headerBytes = 0;
    // Null as long as the limits hold. sendAll looks here first to explain a transfer that a
    // callback ended.
    const char *tooLarge = nullptr; // what went beyond its limit, and the limit
    std::size_t limit = 0;
};

std::size_t onBody(char *data, std::size_t size, std::size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    // Since received never exceeds maxBody, the subtraction cannot wrap. With a limit of 100 and
    // 90 received, a block of 11 bytes is refused and one of 10 still fits.
    if (size * count > t->maxBody - t->received) {
        t->tooLarge = "the answer is";
        t->limit = t->maxBody;
        return 0; // ends the transfer
    }
    t->received += size * count;
    if (t->keepBody) {
        std::string &body = t->response->body;
        // The max keeps the unsigned subtraction from going below zero. With 60 KiB of a refusal
        // held, a block of 16 KiB adds only 4 KiB; the full count is still returned below, because
        // a smaller one would abort the transfer.
        const std::size_t room =
            t->bodyOfRefusalOnly ? std::max(RefusalBytes, body.size()) - body.size() : size * count;
        body.append(data, std::min(room, size * count));
    }
    return size * count;
}

std::size_t onHeader(char *data, std::size_t size, std::size_t count, void *user)
{
    // libcurl calls this once for each complete header line, status lines included, so a line
    // never has to be pieced together.
    auto *t = static_cast<Transfer *>(user);
    Response *r = t->response;
    // The sum runs on over every answer of the transfer, so repeated authentication rounds share
    // one limit.
    t->headerBytes += size * count;
    if (t->headerBytes > MaxHeaderBytes) {
        t->tooLarge = "the answer's header lines are";
        t->limit = MaxHeaderBytes;
        return 0;
    }
    const std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        r->headers.clear(); // a new answer (after an authentication round)
        r->body.clear();
        // An interim "100 Continue" is no answer of its own and stays out of the count that
        // sendAll adds to m_requests.
        if (line.find(" 100 ") == std::string::npos)
            ++r->answers;
        if (t->bodyOfRefusalOnly) {
            const auto space = line.find(' ');
            // strtol skips the blank and stops after the digits: "HTTP/1.1 412 Precondition
            // Failed" gives 412 and the body is kept, while 204 turns keeping off. A line without
            // a blank counts as 0.
            const long status =
                space == std::string::npos ? 0 : std::strtol(line.c_str() + space, nullptr, 10);
            t->keepBody = status >= 300;
        }
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
        const std::string value = trim(line.substr(colon + 1));
        // A value with a control character in it (a CR inside an ETag) is not kept: it could
        // otherwise go back into a later request.
        if (hasControl(value))
            return size * count;
        // Header names are case-insensitive in HTTP. Stored in lower case, they match lookups such
        // as the one for "www-authenticate" in sendAll.
        const std::string name = lower(trim(line.substr(0, colon)));
        r->headers[name] = value;
        // The body's room at once when its length is told (within the limit): no copies as
        // it grows.
        if (name == "content-length" && t->keepBody)
            if (const auto n = std::strtoull(value.c_str(), nullptr, 10); n > 0 && n <= t->maxBody)
                r->body.reserve(t->bodyOfRefusalOnly
                                    ? std::min(RefusalBytes, static_cast<std::size_t>(n))
                                    : static_cast<std::size_t>(n));
    }
    return size * count;
}

// The shifts round down: 1572864 bytes, one and a half MiB, read as "1 MiB", and 65536 bytes as
// "64 KiB".
std::string megabytes(std::size_t bytes)
{
    return bytes >= (std::size_t(1) << 20) ? std::to_string(bytes >> 20) + " MiB"
                                           : std::to_string(bytes >> 10) + " KiB";
}

std::string plainError(CURLcode code, long timeout)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return "the connection was refused (is the server running, is the port right?)";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "the host name is unknown";
    case CURLE_OPERATION_TIMEDOUT:
        return "no answer within " + std::to_string(timeout) + " seconds";
    case CURLE_PEER_FAILED_VERIFICATION:
#if LIBCURL_VERSION_NUM < 0x073e00
    // From libcurl 7.62.0 on this name has the same value as the case above, and a second label
    // with that value would not compile.
    case CURLE_SSL_CACERT:
#endif
        return "the server's certificate is not trusted (the certificate check failed)";
    case CURLE_SSL_CONNECT_ERROR:
        return "the secure connection could not be set up";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return "the server closed the connection without a full answer";
    default:
        return curl_easy_strerror(code);
    }
}

} // namespace

struct Http::Impl {
    // Kept for the life of the Http object, so connections stay open from one sendAll to the next.
    CURLM *multi = nullptr;
    std::vector<Easy> pool;
    // Moves from Basic to Digest in the constructor or at a server's challenge, and never back.
    long auth = CURLAUTH_BASIC;

    Impl()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi = curl_multi_init();
    }
    ~Impl()
    {
        // The easy handles must be freed before the multi handle. Left to the member's own
        // destruction, they would go only after this body, when the multi handle no longer exists.
        pool.clear();
        curl_multi_cleanup(multi);
    }
};

Http::Http(HttpOptions options) : d(std::make_unique<Impl>()), m_options(std::move(options))
{
    if (m_options.digest)
        d->auth = CURLAUTH_DIGEST;
}

bool Http::usesDigest() const
{
    // The answer can change from false to true during a send, when a server turns out to want
    // Digest.
    return d->auth == CURLAUTH_DIGEST;
}

// Defined here because destroying the pointer to Impl needs the complete type, which only this
// source file has.
Http::~Http() = default;

Response Http::send(const Request &request)
{
    // sendAll returns one response for each request, failed ones included, so front() has an
    // element to return.
    return sendAll({request}).front();
}

std::vector<Response> Http::sendAll(const std::vector<Request> &requests)
{
    // Sized once, so each response keeps its address and the index of its request. The transfers
    // and the Digest retry rely on both.
    std::vector<Response> responses(requests.size());
    const std::size_t width =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::max(1, m_options.inFlight)));
    // The pool only grows, and no further than needed: with 4 in flight allowed and 2 requests, 2
    // handles are made. An inFlight of zero or less counts as 1.
    while (d->pool.size() < std::min(width, requests.size()))
        d->pool.emplace_back(curl_easy_init());
    // Every handle is idle here, because an earlier call returns only once its last transfer has
    // finished.
    std::vector<CURL *> idle;
    for (auto &e : d->pool)
        idle.push_back(e.get());
    std::deque<std::size_t> waiting;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // A line break in one of these values would put extra lines into the request head. The
        // body needs no such check, as it is sent with its length.
        bool clean = !hasControl(requests[i].url) && !hasControl(requests[i].method);
        for (const auto &h : requests[i].headers)
            clean = clean && !hasControl(h);
        if (clean)
            waiting.push_back(i);
        else
            responses[i].error = "not sent: a value in it holds control characters";
    }
    // libcurl is given the address of each Transfer, so the vector holds pointers: it can grow or
    // lose elements without moving the objects.
    std::vector<std::unique_ptr<Transfer>> running;

    // Needs at least one idle handle, which both callers make sure of: the fill loop by its
    // condition, the retry by returning its handle first.
    const auto start = [&](std::size_t index, bool digestRetry) {
        auto t = std::make_unique<Transfer>();
        t->handle = idle.back();
        idle.pop_back();
        t->request = &requests[index];
        t->response = &responses[index];
        t->retriedWithDigest = digestRetry;
        t->maxBody = m_options.maxAnswerBytes;
        // What a server answers to a PUT or DELETE is only counted, but for a refusal.
        t->bodyOfRefusalOnly =
            requests[index].method == "PUT" || requests[index].method == "DELETE";
        t->keepBody = !t->bodyOfRefusalOnly;
        *t->response = Response();
        CURL *h = t->handle;
        const Request &r = *t->request;
        // Every option that differs between requests is set each time: a reset would also
        // forget a Digest server's nonce, and cost a challenge round for every request.
        curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // A redirection is the caller's to judge (see http.h); the credentials never go to
        // another host on their own (no CURLOPT_UNRESTRICTED_AUTH).
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
        // Stops an answer whose announced length is too large before its body arrives; onBody
        // counts the ones that announce none.
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(m_options.maxAnswerBytes));
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // A proxy from the environment is used, but never for this machine's own addresses.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, m_options.timeoutSeconds);
        // Limits the whole transfer, including the time for the body, and not just the wait for
        // the first byte.
        curl_easy_setopt(h, CURLOPT_TIMEOUT, m_options.timeoutSeconds);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, "zorvek-phonebook-db");
        if (m_options.havePassword || !m_options.user.empty()) {
            curl_easy_setopt(h, CURLOPT_HTTPAUTH, d->auth);
            curl_easy_setopt(h, CURLOPT_USERNAME, m_options.user.c_str());
            curl_easy_setopt(h, CURLOPT_PASSWORD, m_options.password.c_str());
        }
        // A reused handle still holds the last request's body, so it is cleared first. HTTPGET has
        // to follow, since setting POSTFIELDS switches the handle to POST. For GET, the null below
        // also removes an earlier method name.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, static_cast<const char *>(nullptr));
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST,
                         r.method == "GET" ? static_cast<const char *>(nullptr) : r.method.c_str());
        // A PUT takes this way even when empty, so that it announces a length of 0. The explicit
        // size lets a body contain zero bytes, and POSTFIELDS keeps only the pointer, so the
        // request must outlive the transfer.
        if (!r.body.empty() || r.method == "PUT") {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(r.body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
        }
        // An "Expect:" without a value removes the header libcurl adds to larger bodies by itself,
        // and with it the wait for a 100 answer before the body is sent.
        curl_slist *list = curl_slist_append(nullptr, "Expect:");
        for (const auto &hd : r.headers)
            list = curl_slist_append(list, hd.c_str());
        t->headers.reset(list);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, t.get());
        curl_easy_setopt(h, CURLOPT_PRIVATE, t.get());
        curl_multi_add_handle(d->multi, h);
        running.push_back(std::move(t));
    };

    while (!waiting.empty() || !running.empty()) {
        // inFlight is read anew each time because an HTTP/1.0 answer can lower it to 1 during this
        // call. Handles may then stay idle while requests still wait.
        while (!waiting.empty() && !idle.empty() &&
               running.size() < static_cast<std::size_t>(std::max(1, m_options.inFlight))) {
            start(waiting.front(), false);
            waiting.pop_front();
        }
        int stillRunning = 0;
        curl_multi_perform(d->multi, &stillRunning);
        int queued = 0;
        while (CURLMsg *msg = curl_multi_info_read(d->multi, &queued)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            // The handle and result are copied out first, since the message is no longer valid
            // after curl_multi_remove_handle. The removal itself must come before the handle is
            // set up for another request.
            CURL *h = msg->easy_handle;
            const CURLcode code = msg->data.result;
            curl_multi_remove_handle(d->multi, h);
            const auto it = std::find_if(running.begin(), running.end(),
                                         [h](const auto &t) { return t->handle == h; });
            std::unique_ptr<Transfer> t = std::move(*it);
            running.erase(it);
            Response &resp = *t->response;
            // Counts round trips: a 401 challenge followed by the real answer adds 2, and a
            // transfer that got no answer at all still adds 1. It has to happen before a retry
            // resets the response.
            m_requests += static_cast<std::uint64_t>(std::max(1, resp.answers));
            // Comes before the result code, because a callback that stops a transfer leaves only a
            // general write error there.
            if (t->tooLarge) {
                resp.status = 0;
                resp.body.clear();
                resp.body.shrink_to_fit();
                resp.error = std::string(t->tooLarge) + " larger than " + megabytes(t->limit) +
                             ", the most this tool takes";
            } else if (code == CURLE_FILESIZE_EXCEEDED) {
                resp.status = 0;
                resp.error = "the server announced an answer larger than " +
                             megabytes(m_options.maxAnswerBytes) + ", the most this tool takes";
            } else if (code != CURLE_OK) {
                resp.status = 0;
                resp.error = plainError(code, m_options.timeoutSeconds);
            } else {
                curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
                // A server that closes every connection (HTTP/1.0) only queues the requests
                // in flight behind each other: one at a time is faster there.
                long version = 0;
                curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
                // Changes the member, so later calls also send one request at a time.
                if (version == CURL_HTTP_VERSION_1_0)
                    m_options.inFlight = 1;
            }
            // Returned before the retry below, which takes the last idle handle and so runs on the
            // very one that received the challenge.
            idle.push_back(h);
            // A server that asks for Digest: every later request answers its challenge.
            if (resp.status == 401 && !t->retriedWithDigest && m_options.havePassword &&
                d->auth == CURLAUTH_BASIC &&
                lower(resp.header("www-authenticate")).find("digest") != std::string::npos) {
                d->auth = CURLAUTH_DIGEST;
                // The distance from the start of the vector is the request's index: the fourth
                // response gives 3. Passing true keeps a second 401 from causing another retry.
                start(static_cast<std::size_t>(t->response - responses.data()), true);
            }
        }
        // Sleeps until a socket has something to do, for at most 200 ms, instead of running the
        // loop at full speed.
        if (!running.empty())
            curl_multi_poll(d->multi, nullptr, 0, 200, nullptr);
    }
    return responses;
}

std::string displayUrl(const std::string &url)
{
    if (const auto u = Url::parse(url))
        return u->shown();
    // No http(s) URL: shown as written, but never with a user and password in it.
    const QUrl q(QString::fromStdString(url));
    return escapedForTerminal(q.isValid() ? q.toString(QUrl::RemoveUserInfo).toStdString() : url);
}

std::string pathOf(const std::string &url)
{
    const auto u = Url::parse(url);
    // A URL that cannot be parsed is treated as the root of its server.
    return u ? u->path() : std::string("/");
}

std::string resolve(const std::string &base, const std::string &href)
{
    const auto b = Url::parse(base);
    // A base that does not parse and an href that cannot be joined both end in an empty string, so
    // callers have to test for it before using the result.
    const auto u = b ? b->join(href) : std::nullopt;
    return u ? u->text() : std::string();
}

} // namespace tool::sync
