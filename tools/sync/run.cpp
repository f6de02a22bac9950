// The two-way sync of the phone book with one CardDAV address book: the runs over the cards
// and the sync as a whole.

#include "tools/sync/run.h"
#include "tools/database/files.h"
#include "tools/database/objects.h"
#include "tools/database/phonebook_db.h"
#include "tools/formats/error.h"
#include "tools/report/failure.h"
#include "tools/report/progress.h"
#include "tools/sync/bulk.h"
#include "tools/sync/card.h"
#include "tools/sync/choose_book.h"
#include "tools/sync/dav.h"
#include "tools/sync/http.h"
#include "tools/sync/password.h"
#include "tools/sync/plan.h"
#include "tools/sync/server.h"
#include "tools/sync/state.h"
#include "tools/sync/url.h"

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
const std::string ImportedPrefix = ImportedUidPrefix;

struct Counts {
    int pushed = 0, pulled = 0, deletedHere = 0, deletedThere = 0, conflicts = 0, matched = 0;
};

std::string nameOf(const Record &r)
{
    return r.null[0] ? std::string("(no name)") : r.txt[0];
}

void say(bool dryRun, const std::string &what, const Record &r, std::int64_t key,
         const std::string &more = {})
{
    std::string line = (dryRun ? "would be " : "") + what + ": " + escapedForTerminal(nameOf(r));
    if (key > 0)
        line += " (record " + std::to_string(key) + ")";
    line += more;
    std::puts(line.c_str());
}

// One run over the cards: the listing, the fetches, the changes here and then those sent.
class Run {
public:
    Run(Book &book, Server &server, Http &http, const SyncOptions &request, std::string bookId,
        std::map<std::string, std::string> settings)
        : m_book(book), m_server(server), m_http(http), m_dry(request.dryRun),
          m_allowMassDelete(request.allowMassDelete), m_prefer(request.prefer),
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

    // Stops the run before it changes anything: it would delete most of what was synced.
    [[noreturn]] void refuseMassDeletion(const MassDeletion &m) const;
    void saveSettings();
    std::int64_t pullInto(std::int64_t key, const Remote &c, const Record &t);
    void apply(const Action &a, const PlanInput &in, std::vector<Push> &pushes,
               std::vector<Drop> &drops);
    bool send(std::vector<Push> &pushes, std::vector<Drop> &drops);
    // New cards, when there are many and the server takes them in bulk (bulk.h), sent so;
    // returns the pushes still to be sent one by one. `stop` is set when the sync must stop.
    std::vector<Push> sendInBulk(std::vector<Push> pushes, Progress &progress, std::string &stop);
    // A card the server took: its state from now on, and the line that says so.
    void noteSent(const Push &p, const std::string &href, const std::string &etag);
    // A card listed but not in the fetch's answer: named once, and looked at again.
    void notFetched(const std::string &href)
    {
        m_unfetched = true;
        if (m_named.insert(dav::normalHref(href)).second)
            std::printf("gone from the server while fetched: %s; looked at again\n",
                        m_server.shown(href).c_str());
    }

    Book &m_book;
    Server &m_server;
    Http &m_http;
    bool m_dry;
    bool m_allowMassDelete;
    std::string m_prefer;
    std::string m_bookId;
    std::map<std::string, std::string> m_settings;
    bool m_unfetched = false;
    std::set<std::string> m_named;
    std::optional<bool> m_offersBulk; // asked once a run, when first needed
};

void Run::refuseMassDeletion(const MassDeletion &m) const
{
    const std::string book = displayUrl(m_server.book());
    const std::string n = std::to_string(m.deleting);
    const std::string of = std::to_string(m.synced);
    std::string found;
    if (m.here && m.listedEmpty)
        found = book + " lists no cards at all: this run would delete all " + n +
                " records synced with it here";
    else if (m.here && m.deleting == m.synced)
        found = book + " no longer lists any of the " + of +
                " cards synced with it: this run would delete all " + n + " records synced here";
    else if (m.here)
        found = book + " no longer lists " + n + " of the " + of +
                " cards synced with it: this run would delete their records here";
    else
        found = n + " of the " + of + " records synced with " + book +
                " are gone from the phone book: this run would delete their cards on the server";
    throw Failure(found +
                  "; nothing was changed on either side. If that is what you want, "
                  "run sync again with --allow-mass-delete (add --dry-run first to see "
                  "the list); if not, " +
                  (m.here ? std::string("put the cards back on the server, or check that --url "
                                        "names the right address book")
                          : std::string("put the records back (from a copy of the file), or "
                                        "check that you sync the right file")));
}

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

std::int64_t Run::pullInto(std::int64_t key, const Remote &c, const Record &t)
{
    if (!m_dry) {
        if (key > 0)
            m_book.updateRecord(key, t);
        else
            key = m_book.insertRecord(t);
        m_book.putState({key, c.href, c.etag, card::uid(c.card), c.card, textHash(t)});
    }
    return key;
}

// One action of the plan: written here at once (in the pass's transaction), or kept among
// the requests to send.
void Run::apply(const Action &a, const PlanInput &in, std::vector<Push> &pushes,
                std::vector<Drop> &drops)
{
    switch (a.kind) {
    case Action::Kind::Unreadable:
        std::fflush(stdout);
        std::fprintf(stderr, "zorvek-phonebook-db sync: %s\n",
                     escapedForTerminal(a.message).c_str());
        failed = true;
        break;
    case Action::Kind::NotFetched:
        notFetched(a.href);
        break;
    case Action::Kind::NoteState:
        if (!m_dry)
            m_book.putState(a.row);
        break;
    case Action::Kind::DropState:
        if (!m_dry)
            m_book.dropState(a.key);
        break;
    case Action::Kind::Pull: {
        const std::int64_t k = pullInto(a.key, a.remote, a.texts);
        if (a.line.empty())
            break;
        say(m_dry, a.line, a.texts, k, a.more);
        ++counts.pulled;
        counts.conflicts += a.line == "conflict" ? 1 : 0;
        break;
    }
    case Action::Kind::KeepBoth: {
        pullInto(a.key, a.remote, a.texts);
        const std::int64_t k2 = m_dry ? 0 : m_book.insertRecord(a.local);
        say(m_dry, "conflict", a.texts, a.key,
            ", changed on both sides: the server's version is in the record, this one is "
            "kept as " +
                (m_dry ? std::string("a new record") : "record " + std::to_string(k2)));
        ++counts.conflicts;
        ++counts.pulled;
        const std::string uid = ownUid(m_bookId, k2);
        pushes.push_back({k2,
                          a.local,
                          ownHref(in, k2),
                          uid,
                          card::make(a.local, uid),
                          {},
                          "pushed",
                          ", the version kept from the conflict"});
        break;
    }
    case Action::Kind::DeleteHere:
        if (!m_dry) {
            m_book.deleteRecord(a.key);
            m_book.dropState(a.key);
        }
        say(m_dry, "deleted here", a.local, a.key);
        ++counts.deletedHere;
        break;
    case Action::Kind::Push:
        pushes.push_back({a.key, a.local, a.href, a.uid, a.card, a.ifMatch, a.line, a.more});
        counts.conflicts += a.line == "conflict" ? 1 : 0;
        break;
    case Action::Kind::DeleteThere:
        drops.push_back({a.key, Record(), a.href, a.etag});
        break;
    case Action::Kind::NoteGroup:
        if (!m_dry)
            m_book.setSetting(SkippedPrefix + a.href, a.etag);
        break;
    case Action::Kind::Matched:
        if (!m_dry) {
            m_book.putState(a.row);
            m_book.dropSetting(ImportedPrefix + std::to_string(a.key));
        }
        say(m_dry, "matched", a.local, a.key, " with " + displayUrl(m_server.urlOf(a.remote.href)));
        ++counts.matched;
        break;
    case Action::Kind::NotMatched:
        std::printf("not matched: %s\n", a.message.c_str());
        break;
    }
}

bool Run::pass(const std::string &since)
{
    PlanInput in;
    in.local = m_book.records();
    in.state = m_book.state();
    bool unknownEtag = false;
    for (const auto &[k, s] : in.state)
        unknownEtag = unknownEtag || s.etag.empty();
    in.listing = m_server.list(unknownEtag || in.state.empty() ? std::string() : since);
    m_unfetched = false;
    in.groups = m_book.settings(SkippedPrefix);
    for (const auto &[k, uid] : m_book.settings(ImportedPrefix))
        in.imported[std::atoll(k.c_str())] = uid;
    in.prefer = m_prefer;
    in.bookUrl = m_server.book();
    in.bookId = m_bookId;

    const Fetching fetching = toFetch(in);
    Progress progress("sync", fetching.wanted.size());
    const std::map<std::string, Remote> fetched = m_server.fetch(fetching.wanted);
    progress.update(fetching.wanted.size());
    const Plan plan = makePlan(in, fetching, fetched);
    if (plan.massDeletion && !m_allowMassDelete)
        refuseMassDeletion(*plan.massDeletion);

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
    for (const Action &a : plan.actions)
        apply(a, in, pushes, drops);
    // With a card not fetched, the listing is asked again from the token it began with: one
    // from after it would leave that card out.
    token = m_unfetched ? since : in.listing.token;
    if (!m_dry) {
        for (const auto &n : fetching.groupsGone)
            m_book.dropSetting(SkippedPrefix + n);
        // The UIDs of imported records are needed until their first sync.
        for (const auto &[k, uid] : in.imported)
            if (in.state.count(k) || !in.local.count(k))
                m_book.dropSetting(ImportedPrefix + std::to_string(k));
        if (!failed && !m_unfetched && !in.listing.token.empty())
            m_settings["sync-token"] = in.listing.token;
        saveSettings();
        // A run that found nothing to do leaves the file untouched.
        if (fresh || sqlite3_total_changes(m_book.db()) != changesBefore) {
            recheckIfInUse(m_book.path());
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
            std::printf("would be deleted there: %s\n", m_server.shown(d.href).c_str());
            ++counts.deletedThere;
        }
        return false;
    }
    // A card whose address lies outside the address book stops the sync before anything is
    // sent, naming it.
    for (const auto &p : pushes)
        m_server.requestUrl("PUT", p.href);
    for (const auto &d : drops)
        m_server.requestUrl("DELETE", d.href);
    bool again = false;
    constexpr std::size_t Chunk = 200;
    Progress progress("sync: sending", pushes.size() + drops.size());
    std::string stop;
    const std::size_t before = pushes.size();
    pushes = sendInBulk(std::move(pushes), progress, stop);
    const std::size_t inBulk = before - pushes.size(); // done before the requests below
    const std::size_t total = pushes.size() + drops.size();
    const QString op = QStringLiteral("sync");
    const QString qpath = QString::fromStdString(m_book.path());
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
                requests.push_back({"PUT", m_server.requestUrl("PUT", p.href), headers, p.card});
            } else {
                const Drop &d = drops[j - pushes.size()];
                std::vector<std::string> headers;
                if (!d.etag.empty())
                    headers.push_back("If-Match: " + d.etag);
                requests.push_back({"DELETE", m_server.requestUrl("DELETE", d.href), headers, {}});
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
                    noteSent(p, p.href, r.header("etag"));
                } else if (r.status == 412 || ((r.status == 404 || r.status == 410) && p.ifMatch &&
                                               !p.ifMatch->empty())) {
                    // Changed or deleted there meanwhile: the next pass sees a conflict, or a
                    // record changed here whose card was deleted there.
                    again = true;
                } else if (stop.empty()) {
                    stop = describeFailure(r, "PUT " + m_server.shown(p.href), m_http.options());
                }
            } else {
                const Drop &d = drops[j - pushes.size()];
                if (success || r.status == 404 || r.status == 410) {
                    m_book.dropState(d.key);
                    std::printf("deleted there: %s\n", m_server.shown(d.href).c_str());
                    ++counts.deletedThere;
                } else if (r.status == 412) {
                    again = true;
                } else if (stop.empty()) {
                    stop = describeFailure(r, "DELETE " + m_server.shown(d.href), m_http.options());
                }
            }
        }
        if (sqlite3_total_changes(m_book.db()) != changesBefore)
            tx.commit();
        progress.update(inBulk + end);
    }
    progress.finish();
    if (!stop.empty())
        throw Failure(stop + "; what was sent before is noted, the next run sends the rest");
    return again;
}

void Run::noteSent(const Push &p, const std::string &href, const std::string &etag)
{
    m_book.putState({p.key, href, etag, p.uid, p.card, textHash(p.local)});
    say(false, p.line, p.local, p.key, p.more);
    if (p.line != "conflict")
        ++counts.pushed;
}

std::vector<Run::Push> Run::sendInBulk(std::vector<Push> pushes, Progress &progress,
                                       std::string &stop)
{
    // Below this many new cards, one by one costs no more.
    constexpr std::size_t From = 10;
    constexpr std::size_t MaxCards = 100;
    constexpr std::size_t MaxBytes = std::size_t(1) << 20;
    std::vector<std::size_t> fresh;
    for (std::size_t i = 0; i < pushes.size(); ++i)
        if (!pushes[i].ifMatch)
            fresh.push_back(i);
    if (fresh.size() < From)
        return pushes;
    if (!m_offersBulk)
        m_offersBulk = m_server.offersBulkImport();
    if (!*m_offersBulk)
        return pushes;
    // A card listed but not fetched could be one of these, sent in bulk before by a run that
    // ended before noting it (its name is the server's, and the server does not refuse a
    // second card with its UID): they wait for the next pass, which fetches it again.
    if (m_unfetched) {
        std::vector<Push> rest;
        for (auto &p : pushes)
            if (p.ifMatch)
                rest.push_back(std::move(p));
        return rest;
    }
    // The first request carries one card: a server that answers it otherwise than in bulk
    // has taken that card at most.
    std::vector<std::vector<std::size_t>> batches = {{fresh.front()}};
    std::size_t bytes = MaxBytes;
    for (std::size_t j = 1; j < fresh.size(); ++j) {
        const std::size_t size = pushes[fresh[j]].card.size();
        if (batches.size() == 1 || batches.back().size() == MaxCards || bytes + size > MaxBytes) {
            batches.emplace_back();
            bytes = 0;
        }
        batches.back().push_back(fresh[j]);
        bytes += size;
    }
    std::set<std::string> taken;
    for (const auto &[k, s] : m_book.state())
        taken.insert(dav::normalHref(s.href));
    const std::string what = "POST " + displayUrl(m_server.book());
    const QString op = QStringLiteral("sync");
    const QString qpath = QString::fromStdString(m_book.path());
    std::vector<bool> handled(pushes.size(), false);
    std::size_t done = 0;
    // The body holds the batch's cards one after another.
    const auto request = [&](const std::vector<std::size_t> &batch) -> Request {
        std::string body;
        for (const std::size_t i : batch)
            body += pushes[i].card;
        return {"POST", m_server.book(), {"Content-Type: text/vcard; charset=utf-8"}, body};
    };
    // The cards stored are noted; those refused are left to be sent one by one, whose
    // answers name the reason of each (the bulk answer may give one card's reason to all
    // that follow it).
    const auto take = [&](const std::vector<std::size_t> &batch, const Response &r) {
        std::vector<std::string> uids;
        for (const std::size_t i : batch)
            uids.push_back(pushes[i].uid);
        const std::map<std::string, Imported> answers =
            readBulkAnswer(m_server, r.body, uids, taken, what);
        store::Transaction tx(m_book.db(), op, qpath);
        for (const std::size_t i : batch) {
            const Imported &a = answers.at(pushes[i].uid);
            if (a.status < 200 || a.status >= 300)
                continue;
            noteSent(pushes[i], a.href, a.etag);
            taken.insert(dav::normalHref(a.href));
            handled[i] = true;
            ++done;
        }
        tx.commit();
        progress.update(done);
    };
    sent = true;
    const Response first = m_http.send(request(batches.front()));
    if (first.status >= 200 && first.status < 300 && first.status != 207) {
        // Taken as one new card, as a POST to a collection makes one: noted where the
        // answer says it is, else found again by its UID on the next run.
        const std::size_t i = batches.front().front();
        const std::string location = first.header("location");
        handled[i] = true;
        ++done;
        if (!location.empty() && m_server.notACard(location).empty()) {
            store::Transaction tx(m_book.db(), op, qpath);
            noteSent(pushes[i], location, first.header("etag"));
            tx.commit();
        } else {
            say(false, pushes[i].line, pushes[i].local, pushes[i].key, pushes[i].more);
            ++counts.pushed;
        }
    } else if (first.status == 207) {
        take(batches.front(), first);
        // One request at a time: the server stores the cards one after another whatever
        // comes in at once, and each answer comes within the time its own cards take
        // (--timeout counts from the request's start, time waited behind others too).
        for (std::size_t b = 1; b < batches.size() && stop.empty(); ++b) {
            const Response r = m_http.send(request(batches[b]));
            // Refused as a whole (too large, say): the cards go one by one. Any other answer
            // leaves it open what was stored: the next run finds those cards by their UIDs.
            if (r.status == 207)
                take(batches[b], r);
            else if (!(r.status >= 400 && r.status < 500 && r.status != 401))
                stop = describeFailure(r, what, m_http.options());
        }
    }
    std::vector<Push> rest;
    for (std::size_t i = 0; i < pushes.size(); ++i)
        if (!handled[i])
            rest.push_back(std::move(pushes[i]));
    return rest;
}

} // namespace

int syncBook(const SyncOptions &request)
{
    const std::string &path = request.path;
    const bool dryRun = request.dryRun;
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
    const std::optional<Url> parsed = Url::parse(*url);
    if (!parsed || parsed->hasUserInfo())
        usageError("the address book's URL must be an http:// or https:// URL with a host and "
                   "without a user or password in it (not " +
                   displayUrl(*url) + ")");
    const std::string host = escapedForTerminal(parsed->host());
    // Plain HTTP only to this machine, by its address (or "localhost" resolving to it).
    if (parsed->scheme() == "http" && !parsed->isLoopback()) {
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
    if (request.create && rememberedBook && !book.state().empty())
        throw Failure(path + ": already synced with " + displayUrl(*rememberedBook) +
                      "; --create makes an address book for a phone book not synced yet");
    if (request.create)
        bookUrl = Server::discover(http, *url, chooseOnTerminal, *request.create);
    else if (rememberedBook && *url == *rememberedBook)
        bookUrl = *rememberedBook;
    else
        bookUrl = Server::discover(http, *url, chooseOnTerminal);
    // The same address book however its URL is written (a remembered one may predate the
    // normalising).
    const std::optional<Url> remembered =
        rememberedBook ? Url::parse(*rememberedBook) : std::nullopt;
    if (rememberedBook &&
        !(remembered && remembered->withSlash() == Url::parse(bookUrl)->withSlash()) &&
        !book.state().empty())
        throw Failure(path + ": already synced with " + displayUrl(*rememberedBook) +
                      "; it cannot be synced with another address book (" + displayUrl(bookUrl) +
                      ")");
    Server server(http, bookUrl);
    std::string bookId = book.setting("book-id").value_or("");
    if (bookId.empty())
        bookId = QUuid::createUuid().toString(QUuid::Id128).left(16).toStdString();
    std::map<std::string, std::string> settings = {
        {"url", bookUrl}, {"user", user}, {"book-id", bookId}};

    Run run(book, server, http, request, bookId, settings);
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
    const std::string matched =
        c.matched > 0 ? ", " + std::to_string(c.matched) + " matched" : std::string();
    std::printf("%s %s: %d pushed, %d pulled, %d deleted here, %d deleted there, %d "
                "conflict%s%s; %llu requests, %lld ms\n",
                dryRun ? "dry run (nothing changed), against" : "in sync with",
                displayUrl(bookUrl).c_str(), c.pushed, c.pulled, c.deletedHere, c.deletedThere,
                c.conflicts, c.conflicts == 1 ? "" : "s", matched.c_str(),
                static_cast<unsigned long long>(http.requestCount()), static_cast<long long>(ms));
    return run.failed ? 1 : 0;
}

} // namespace tool::sync
