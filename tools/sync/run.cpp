// The two-way sync of the phone book with one CardDAV address book: the runs over the cards
// and the sync as a whole.

#include "tools/sync/run.h"
#include "tools/database/files.h"
#include "tools/database/objects.h"
#include "tools/database/phonebook_db.h"
#include "tools/formats/error.h"
#include "tools/report/failure.h"
#include "tools/report/progress.h"
#include "tools/sync/card.h"
#include "tools/sync/choose_book.h"
#include "tools/sync/dav.h"
#include "tools/sync/http.h"
#include "tools/sync/password.h"
#include "tools/sync/server.h"
#include "tools/sync/state.h"

#include "store/handles.h"

#include <QString>
#include <QUuid>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace tool::sync {
namespace {

using Clock = std::chrono::steady_clock;

const std::string SkippedPrefix = "group card ";

struct Counts {
    int pushed = 0, pulled = 0, deletedHere = 0, deletedThere = 0, conflicts = 0;
};

std::string nameOf(const Record &r)
{
    return r.null[0] ? std::string("(no name)") : r.txt[0];
}

void say(bool dryRun, const std::string &what, const Record &r, std::int64_t key,
         const std::string &more = {})
{
    std::string line = (dryRun ? "would be " : "") + what + ": " + nameOf(r);
    if (key > 0)
        line += " (record " + std::to_string(key) + ")";
    line += more;
    std::puts(line.c_str());
}

// One run over the cards: the listing, the fetches, the changes here and then those sent.
class Run {
public:
    Run(Book &book, Server &server, Http &http, bool dryRun, std::string prefer, std::string bookId,
        std::map<std::string, std::string> settings)
        : m_book(book), m_server(server), m_http(http), m_dry(dryRun), m_prefer(std::move(prefer)),
          m_bookId(std::move(bookId)), m_settings(std::move(settings))
    {
    }

    // Returns true when something was found changed meanwhile (412) and another pass is due.
    bool pass(const std::string &token);

    // After this run's own changes on the server: the server's token for them, noted when
    // the server lists nothing else changed since the token this run started from.
    void noteTokenAfterSending(const std::string &since);

    // True when the last pass listed cards the server then did not send.
    bool unfetched() const { return m_unfetched; }

    Counts counts;
    bool failed = false;
    bool sent = false;
    std::string token;

private:
    struct Push {
        std::int64_t key;
        Record local;
        std::string href;
        std::string uid;
        std::string card;
        // The card's ETag as last seen; none for a new card (If-None-Match: *), and an empty
        // one when the server never told it (sent without a condition).
        std::optional<std::string> ifMatch;
        std::string line;
        std::string more;
    };
    struct Drop {
        std::int64_t key;
        Record local;
        std::string href;
        std::string etag; // empty: the server never told it (sent without a condition)
    };

    std::string ownHref(std::int64_t key) const
    {
        return pathOf(m_server.book()) + ownUid(key) + ".vcf";
    }
    std::string ownUid(std::int64_t key) const
    {
        return "zorvek-" + m_bookId + "-" + std::to_string(key);
    }
    std::optional<Record> texts(const Remote &r)
    {
        try {
            return card::texts(r.card, displayUrl(m_server.urlOf(r.href)));
        } catch (const FormatError &f) {
            std::fflush(stdout);
            std::fprintf(stderr, "zorvek-phonebook-db sync: %s\n", f.text().c_str());
            failed = true;
            return std::nullopt;
        }
    }
    void saveSettings();
    bool send(std::vector<Push> &pushes, std::vector<Drop> &drops);
    // A card listed but not in the fetch's answer: named once, and looked at again.
    void notFetched(const std::string &href)
    {
        m_unfetched = true;
        if (m_named.insert(dav::normalHref(href)).second)
            std::printf("gone from the server while fetched: %s; looked at again\n",
                        displayUrl(m_server.urlOf(href)).c_str());
    }

    Book &m_book;
    Server &m_server;
    Http &m_http;
    bool m_dry;
    std::string m_prefer;
    std::string m_bookId;
    std::map<std::string, std::string> m_settings;
    bool m_unfetched = false;
    std::set<std::string> m_named;
};

void Run::saveSettings()
{
    if (m_http.usesDigest())
        m_settings["auth"] = "digest";
    for (const auto &[k, v] : m_settings)
        if (m_book.setting(k) != v)
            m_book.setSetting(k, v);
}

void Run::noteTokenAfterSending(const std::string &since)
{
    if (m_dry || !sent || failed || m_unfetched)
        return;
    const Listing listing = m_server.list(since);
    if (listing.token.empty())
        return;
    std::map<std::string, std::string> byHref = m_book.settings(SkippedPrefix);
    for (const auto &[k, s] : m_book.state())
        byHref[dav::normalHref(s.href)] = s.etag;
    for (const auto &[n, r] : listing.present) {
        const auto it = byHref.find(n);
        if (it == byHref.end() || it->second != r.etag)
            return; // changed by someone else meanwhile: the next run asks from the old token
    }
    for (const auto &n : listing.gone)
        if (byHref.count(n))
            return;
    if (listing.full && listing.present.size() != byHref.size())
        return;
    const QString op = QStringLiteral("sync");
    const QString qpath = QString::fromStdString(m_book.path());
    store::Transaction tx(m_book.db(), op, qpath);
    m_book.setSetting("sync-token", listing.token);
    tx.commit();
}

bool Run::pass(const std::string &since)
{
    std::map<std::int64_t, Record> local = m_book.records();
    std::map<std::int64_t, StateRow> state = m_book.state();
    bool unknownEtag = false;
    for (const auto &[k, s] : state)
        unknownEtag = unknownEtag || s.etag.empty();
    Listing listing = m_server.list(unknownEtag || state.empty() ? std::string() : since);
    m_unfetched = false;

    const auto serverEtag = [&](const StateRow &s) -> std::optional<std::string> {
        const std::string n = dav::normalHref(s.href);
        if (const auto it = listing.present.find(n); it != listing.present.end())
            return it->second.etag;
        if (listing.full || listing.gone.count(n))
            return std::nullopt;
        return s.etag;
    };

    // What must be fetched: cards changed there, cards new there, our own cards of records
    // whose sending was cut short.
    std::set<std::string> known;
    std::vector<std::string> wanted;
    // Group cards are not persons: noted with their ETag, and looked at again when changed.
    std::vector<std::string> skippedGone;
    for (const auto &[n, etag] : m_book.settings(SkippedPrefix)) {
        const auto it = listing.present.find(n);
        if (it != listing.present.end() ? it->second.etag == etag
                                        : !listing.full && !listing.gone.count(n))
            known.insert(n);
        else if (it == listing.present.end())
            skippedGone.push_back(n);
    }
    for (const auto &[k, s] : state) {
        known.insert(dav::normalHref(s.href));
        const auto etag = serverEtag(s);
        if (etag && *etag != s.etag)
            wanted.push_back(s.href);
    }
    for (const auto &[k, r] : local)
        if (!state.count(k)) {
            const std::string n = dav::normalHref(ownHref(k));
            known.insert(n);
            if (listing.present.count(n))
                wanted.push_back(listing.present.at(n).href);
        }
    for (const auto &[n, r] : listing.present)
        if (!known.count(n))
            wanted.push_back(r.href);
    Progress progress("sync", wanted.size());
    const std::map<std::string, Remote> fetched = m_server.fetch(wanted);
    progress.update(wanted.size());
    const auto remoteOf = [&](const std::string &href) -> const Remote * {
        const auto it = fetched.find(dav::normalHref(href));
        return it == fetched.end() ? nullptr : &it->second;
    };

    std::vector<Push> pushes;
    std::vector<Drop> drops;
    const QString op = QStringLiteral("sync");
    const QString qpath = QString::fromStdString(m_book.path());
    std::optional<store::Transaction> tx;
    if (!m_dry) {
        refuseIfInUse(m_book.path());
        tx.emplace(m_book.db(), op, qpath);
    }
    const int changesBefore = sqlite3_total_changes(m_book.db());
    const bool fresh = !m_dry && !m_book.hasTables();
    if (fresh)
        m_book.createTables();
    const auto pullInto = [&](std::int64_t key, const Remote &c, const Record &t) {
        if (!m_dry) {
            if (key > 0)
                m_book.updateRecord(key, t);
            else
                key = m_book.insertRecord(t);
            m_book.putState({key, c.href, c.etag, card::uid(c.card), c.card, textHash(t)});
        }
        return key;
    };
    const auto newPush = [&](std::int64_t key, const Record &r, const std::string &line,
                             const std::string &more) {
        Push p{key, r, ownHref(key), ownUid(key), card::make(r, ownUid(key)), {}, line, more};
        pushes.push_back(std::move(p));
    };

    for (const auto &[key, last] : state) {
        StateRow s = last;
        const auto l = local.find(key);
        const bool localGone = l == local.end();
        const bool localChanged = !localGone && textHash(l->second) != s.hash;
        const auto etag = serverEtag(s);
        const bool serverGone = !etag;
        bool serverChanged = etag && *etag != s.etag;
        const Remote *c = serverChanged ? remoteOf(s.href) : nullptr;
        if (serverChanged && !c) {
            notFetched(s.href);
            continue;
        }
        std::optional<Record> t;
        if (c && !(t = texts(*c)))
            continue;
        if (c && s.etag.empty() && textHash(*t) == s.hash) {
            // Our own last PUT, answered without an ETag (the server may have rewritten the
            // card): its texts are those sent, so it is unchanged there, and the server's
            // ETag and card are the ones last seen.
            s.etag = c->etag.empty() ? *etag : c->etag;
            s.card = c->card;
            if (!m_dry)
                m_book.putState(s);
            serverChanged = false;
            c = nullptr;
            t.reset();
        }
        if (!localGone && !localChanged && !serverChanged && !serverGone)
            continue;
        if (localGone && serverGone) {
            if (!m_dry)
                m_book.dropState(key);
        } else if (localGone && !serverChanged) {
            drops.push_back({key, Record(), s.href, s.etag});
        } else if (localGone) {
            const std::int64_t k = m_dry ? 0 : (m_book.dropState(key), pullInto(0, *c, *t));
            say(m_dry, "pulled", *t, k, ", deleted here but changed there: kept");
            ++counts.pulled;
        } else if (serverGone && !localChanged) {
            if (!m_dry) {
                m_book.deleteRecord(key);
                m_book.dropState(key);
            }
            say(m_dry, "deleted here", l->second, key);
            ++counts.deletedHere;
        } else if (serverGone) {
            Push p{key,
                   l->second,
                   s.href,
                   s.uid,
                   card::patch(s.card, l->second, s.href),
                   {},
                   "pushed",
                   ", deleted there but changed here: kept"};
            pushes.push_back(std::move(p));
        } else if (!serverChanged) {
            Push p{key,    l->second, s.href, s.uid, card::patch(s.card, l->second, s.href),
                   s.etag, "pushed",  {}};
            pushes.push_back(std::move(p));
        } else if (!localChanged) {
            pullInto(key, *c, *t);
            say(m_dry, "pulled", *t, key);
            ++counts.pulled;
        } else if (card::sameTexts(*t, l->second)) {
            pullInto(key, *c, *t); // the same change on both sides
        } else if (m_prefer == "local") {
            Push p{key,
                   l->second,
                   c->href,
                   s.uid,
                   card::patch(c->card, l->second, c->href),
                   c->etag,
                   "conflict",
                   ", changed on both sides: this version kept (--prefer local)"};
            pushes.push_back(std::move(p));
            ++counts.conflicts;
        } else if (m_prefer == "server") {
            pullInto(key, *c, *t);
            say(m_dry, "conflict", *t, key,
                ", changed on both sides: the server's version kept "
                "(--prefer server)");
            ++counts.conflicts;
            ++counts.pulled;
        } else {
            pullInto(key, *c, *t);
            const std::int64_t k2 = m_dry ? 0 : m_book.insertRecord(l->second);
            say(m_dry, "conflict", *t, key,
                ", changed on both sides: the server's version is in the record, this one is "
                "kept as " +
                    (m_dry ? std::string("a new record") : "record " + std::to_string(k2)));
            ++counts.conflicts;
            ++counts.pulled;
            newPush(k2, l->second, "pushed", ", the version kept from the conflict");
        }
    }
    for (const auto &[key, r] : local) {
        if (state.count(key))
            continue;
        const Remote *c = remoteOf(ownHref(key));
        if (!c) {
            newPush(key, r, "pushed", {});
            continue;
        }
        // Sent before, but the run ended before it was noted.
        const std::optional<Record> t = texts(*c);
        if (!t)
            continue;
        if (card::sameTexts(*t, r)) {
            if (!m_dry)
                m_book.putState({key, c->href, c->etag, card::uid(c->card), c->card, textHash(r)});
        } else {
            pushes.push_back({key,
                              r,
                              c->href,
                              card::uid(c->card),
                              card::patch(c->card, r, c->href),
                              c->etag,
                              "pushed",
                              {}});
        }
    }
    for (const auto &[n, r] : listing.present) {
        if (known.count(n))
            continue;
        const Remote *c = remoteOf(r.href);
        if (!c) {
            notFetched(r.href);
            continue;
        }
        if (card::isGroup(c->card)) {
            if (!m_dry)
                m_book.setSetting(SkippedPrefix + n, c->etag);
            continue;
        }
        const std::optional<Record> t = texts(*c);
        if (!t)
            continue;
        const std::int64_t k = pullInto(0, *c, *t);
        say(m_dry, "pulled", *t, k);
        ++counts.pulled;
    }
    // With a card not fetched, the listing is asked again from the token it began with: one
    // from after it would leave that card out.
    token = m_unfetched ? since : listing.token;
    if (!m_dry) {
        for (const auto &n : skippedGone)
            m_book.dropSetting(SkippedPrefix + n);
        if (!failed && !m_unfetched && !listing.token.empty())
            m_settings["sync-token"] = listing.token;
        saveSettings();
        // A run that found nothing to do leaves the file untouched.
        if (fresh || sqlite3_total_changes(m_book.db()) != changesBefore) {
            refuseIfInUse(m_book.path());
            tx->commit();
        }
        tx.reset();
    }
    return send(pushes, drops) || (m_unfetched && !m_dry);
}

bool Run::send(std::vector<Push> &pushes, std::vector<Drop> &drops)
{
    if (m_dry) {
        for (const auto &p : pushes) {
            say(true, p.line == "conflict" ? "conflict" : "pushed", p.local, p.key, p.more);
            if (p.line != "conflict")
                ++counts.pushed;
        }
        for (const auto &d : drops) {
            std::printf("would be deleted there: %s\n", displayUrl(m_server.urlOf(d.href)).c_str());
            ++counts.deletedThere;
        }
        return false;
    }
    bool again = false;
    constexpr std::size_t Chunk = 200;
    const std::size_t total = pushes.size() + drops.size();
    Progress progress("sync: sending", total);
    std::size_t done = 0;
    const QString op = QStringLiteral("sync");
    const QString qpath = QString::fromStdString(m_book.path());
    std::string stop;
    for (std::size_t i = 0; i < total && stop.empty(); i += Chunk) {
        std::vector<Request> requests;
        const std::size_t end = std::min(total, i + Chunk);
        for (std::size_t j = i; j < end; ++j) {
            if (j < pushes.size()) {
                const Push &p = pushes[j];
                std::vector<std::string> headers = {"Content-Type: text/vcard; charset=utf-8"};
                if (!p.ifMatch)
                    headers.emplace_back("If-None-Match: *");
                else if (!p.ifMatch->empty())
                    headers.push_back("If-Match: " + *p.ifMatch);
                requests.push_back({"PUT", m_server.urlOf(p.href), headers, p.card});
            } else {
                const Drop &d = drops[j - pushes.size()];
                std::vector<std::string> headers;
                if (!d.etag.empty())
                    headers.push_back("If-Match: " + d.etag);
                requests.push_back({"DELETE", m_server.urlOf(d.href), headers, {}});
            }
        }
        const std::vector<Response> answers = m_http.sendAll(requests);
        sent = true;
        store::Transaction tx(m_book.db(), op, qpath);
        const int changesBefore = sqlite3_total_changes(m_book.db());
        for (std::size_t j = i; j < end; ++j) {
            const Response &r = answers[j - i];
            const bool success = r.status >= 200 && r.status < 300;
            if (j < pushes.size()) {
                const Push &p = pushes[j];
                if (success) {
                    m_book.putState(
                        {p.key, p.href, r.header("etag"), p.uid, p.card, textHash(p.local)});
                    say(false, p.line, p.local, p.key, p.more);
                    if (p.line != "conflict")
                        ++counts.pushed;
                } else if (r.status == 412 || ((r.status == 404 || r.status == 410) && p.ifMatch &&
                                               !p.ifMatch->empty())) {
                    // Changed or deleted there meanwhile: the next pass sees a conflict, or a
                    // record changed here whose card was deleted there.
                    again = true;
                } else if (stop.empty()) {
                    stop = describeFailure(r, "PUT " + displayUrl(m_server.urlOf(p.href)),
                                           m_http.havePassword());
                }
            } else {
                const Drop &d = drops[j - pushes.size()];
                if (success || r.status == 404 || r.status == 410) {
                    m_book.dropState(d.key);
                    std::printf("deleted there: %s\n", displayUrl(m_server.urlOf(d.href)).c_str());
                    ++counts.deletedThere;
                } else if (r.status == 412) {
                    again = true;
                } else if (stop.empty()) {
                    stop = describeFailure(r, "DELETE " + displayUrl(m_server.urlOf(d.href)),
                                           m_http.havePassword());
                }
            }
        }
        if (sqlite3_total_changes(m_book.db()) != changesBefore)
            tx.commit();
        done = end;
        progress.update(done);
    }
    progress.finish();
    if (!stop.empty())
        throw Failure(stop + "; what was sent before is noted, the next run sends the rest");
    return again;
}

} // namespace

int syncBook(const SyncOptions &request)
{
    const std::string &path = request.path;
    const bool dryRun = request.dryRun;
    const std::string &prefer = request.prefer;
    std::optional<std::string> url = request.url;
    const auto started = Clock::now();
    Db db = openPhoneBook(path, !dryRun);
    if (!dryRun) {
        refuseIfInUse(path);
        refuseTriggers(db.get(), path);
        exec(db.get(), "PRAGMA synchronous=EXTRA");
    }
    Book book(db.get(), path);
    const std::optional<std::string> rememberedBook = book.setting("url");
    const std::string user = request.user.value_or(book.setting("user").value_or(""));
    if (!url)
        url = rememberedBook;
    if (!url)
        usageError("no server yet: name the address book (or the server) with --url");
    const std::string host = hostOf(*url);
    if (url->rfind("http://", 0) == 0 && !isLoopbackHost(host)) {
        if (!request.allowHttp)
            usageError("plain HTTP to " + host +
                       " would send the password and the cards unprotected; use https:// or "
                       "--allow-http");
        std::fprintf(stderr,
                     "zorvek-phonebook-db sync: warning: plain HTTP to %s: the password "
                     "and the cards cross the network unprotected\n",
                     host.c_str());
    }

    HttpOptions options;
    options.user = user;
    options.timeoutSeconds = request.timeoutSeconds;
    options.password = readPassword(request.passwordFile, user, host, options.havePassword);
    options.digest = book.setting("auth") == "digest";
    Http http(options);

    std::string bookUrl;
    if (rememberedBook && *url == *rememberedBook)
        bookUrl = *rememberedBook;
    else
        bookUrl = Server::discover(http, *url, chooseOnTerminal);
    if (rememberedBook && bookUrl != *rememberedBook && !book.state().empty())
        throw Failure(path + ": already synced with " + displayUrl(*rememberedBook) +
                      "; it cannot be synced with another address book (" + displayUrl(bookUrl) +
                      ")");
    Server server(http, bookUrl);
    std::string bookId = book.setting("book-id").value_or("");
    if (bookId.empty())
        bookId = QUuid::createUuid().toString(QUuid::Id128).left(16).toStdString();
    std::map<std::string, std::string> settings = {
        {"url", bookUrl}, {"user", user}, {"book-id", bookId}};

    Run run(book, server, http, dryRun, prefer, bookId, settings);
    std::string token = book.setting("sync-token").value_or("");
    for (int pass = 0; pass < 3; ++pass) {
        if (!run.pass(token)) {
            run.noteTokenAfterSending(run.token);
            break;
        }
        token = run.token;
        if (pass == 2)
            throw Failure(run.unfetched() ? "the server lists cards it then does not send (named "
                                            "above); run sync again"
                                          : "cards keep changing on the server during the run; "
                                            "run sync again");
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    const Counts &c = run.counts;
    std::printf("%s %s: %d pushed, %d pulled, %d deleted here, %d deleted there, %d "
                "conflict%s; %llu requests, %lld ms\n",
                dryRun ? "dry run (nothing changed), against" : "in sync with",
                displayUrl(bookUrl).c_str(), c.pushed, c.pulled, c.deletedHere, c.deletedThere,
                c.conflicts, c.conflicts == 1 ? "" : "s",
                static_cast<unsigned long long>(http.requestCount()), static_cast<long long>(ms));
    return run.failed ? 1 : 0;
}

} // namespace tool::sync
