// The merge of one run as a list of actions.

#include "tools/sync/plan.h"

#include "tools/formats/error.h"
#include "tools/sync/card.h"
#include "tools/sync/dav.h"
#include "tools/sync/http.h"

#include <tuple>

namespace tool::sync {
namespace {

using Kind = Action::Kind;

// The texts a first sync pairs a record and a card by: full name, phone and e-mail.
using MatchKey = std::tuple<std::string, std::string, std::string>;

std::optional<MatchKey> matchKey(const Record &r)
{
    if (r.null[0] && r.null[1] && r.null[2])
        return std::nullopt; // only an address or a note: nobody to recognise
    const auto text = [&](int c) { return r.null[c] ? std::string() : r.txt[c]; };
    return MatchKey{text(0), text(1), text(2)};
}

Action act(Kind kind)
{
    Action a;
    a.kind = kind;
    return a;
}

std::string nameOf(const Record &r)
{
    return r.null[0] ? std::string("(no name)") : r.txt[0];
}

class Merge {
public:
    Merge(const PlanInput &in, const Fetching &fetching,
          const std::map<std::string, Remote> &fetched)
        : m_in(in), m_fetching(fetching), m_fetched(fetched)
    {
    }

    Plan run();

private:
    std::optional<std::string> serverEtag(const StateRow &s) const
    {
        const std::string n = dav::normalHref(s.href);
        const Listing &l = m_in.listing;
        if (const auto it = l.present.find(n); it != l.present.end())
            return it->second.etag;
        if (l.full || l.gone.count(n))
            return std::nullopt;
        return s.etag;
    }
    const Remote *remoteOf(const std::string &href) const
    {
        const auto it = m_fetched.find(dav::normalHref(href));
        return it == m_fetched.end() ? nullptr : &it->second;
    }
    // The texts of a card, or an Unreadable action.
    std::optional<Record> texts(const Remote &r)
    {
        try {
            return card::texts(r.card, displayUrl(resolve(m_in.bookUrl, r.href)));
        } catch (const FormatError &f) {
            Action a = act(Kind::Unreadable);
            a.message = f.text();
            add(std::move(a));
            return std::nullopt;
        }
    }
    void add(Action a) { m_plan.actions.push_back(std::move(a)); }
    void notFetched(const std::string &href)
    {
        Action a = act(Kind::NotFetched);
        a.href = href;
        add(std::move(a));
    }
    void pull(std::int64_t key, const Remote &c, const Record &t, std::string line,
              std::string more = {})
    {
        Action a = act(Kind::Pull);
        a.key = key;
        a.remote = c;
        a.texts = t;
        a.line = std::move(line);
        a.more = std::move(more);
        add(std::move(a));
    }
    void push(std::int64_t key, const Record &local, const std::string &href,
              const std::string &uid, std::string card, std::optional<std::string> ifMatch,
              std::string line, std::string more = {})
    {
        Action a = act(Kind::Push);
        a.key = key;
        a.local = local;
        a.href = href;
        a.uid = uid;
        a.card = std::move(card);
        a.ifMatch = std::move(ifMatch);
        a.line = std::move(line);
        a.more = std::move(more);
        add(std::move(a));
    }

    void synced();
    void unsynced();
    void newThere();
    void findPairs();
    void guard();

    const PlanInput &m_in;
    const Fetching &m_fetching;
    const std::map<std::string, Remote> &m_fetched;
    Plan m_plan;
    // First sync: the card (normal href) each unsynced record pairs with, and the reverse.
    std::map<std::int64_t, std::string> m_pairOf;
    // Cards of our own (the record's own UID) at a name the server made: sent in bulk by a
    // run that ended before it noted them.
    std::map<std::int64_t, std::string> m_ownCard;
    std::set<std::string> m_paired;
    std::vector<std::string> m_unpaired; // NotMatched messages, said before the pushes
    std::set<std::int64_t> m_left;       // records and cards left unpaired on purpose
    std::set<std::string> m_leftCards;
    // The texts of the cards new there, read once (none: unreadable, said in newThere).
    std::map<std::string, std::optional<Record>> m_newTexts;
    std::map<std::string, std::string> m_newErrors;
    std::size_t m_syncedHere = 0, m_syncedThere = 0;
};

// Records synced before: the three-way merge of the record, the card and the last state.
void Merge::synced()
{
    for (const auto &[key, last] : m_in.state) {
        StateRow s = last;
        const auto l = m_in.local.find(key);
        const bool localGone = l == m_in.local.end();
        const bool localChanged = !localGone && textHash(l->second) != s.hash;
        const auto etag = serverEtag(s);
        const bool serverGone = !etag;
        m_syncedHere += localGone ? 0 : 1;
        m_syncedThere += serverGone ? 0 : 1;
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
            Action a = act(Kind::NoteState);
            a.key = key;
            a.row = s;
            add(std::move(a));
            serverChanged = false;
            c = nullptr;
            t.reset();
        }
        if (!localGone && !localChanged && !serverChanged && !serverGone)
            continue;
        if (localGone && serverGone) {
            Action a = act(Kind::DropState);
            a.key = key;
            add(std::move(a));
        } else if (localGone && !serverChanged) {
            Action a = act(Kind::DeleteThere);
            a.key = key;
            a.href = s.href;
            a.etag = s.etag;
            add(std::move(a));
        } else if (localGone) {
            Action a = act(Kind::DropState);
            a.key = key;
            add(std::move(a));
            pull(0, *c, *t, "pulled", ", deleted here but changed there: kept");
        } else if (serverGone && !localChanged) {
            Action a = act(Kind::DeleteHere);
            a.key = key;
            a.local = l->second;
            add(std::move(a));
        } else if (serverGone) {
            push(key, l->second, s.href, s.uid, card::patch(s.card, l->second, s.href), {},
                 "pushed", ", deleted there but changed here: kept");
        } else if (!serverChanged) {
            push(key, l->second, s.href, s.uid, card::patch(s.card, l->second, s.href), s.etag,
                 "pushed");
        } else if (!localChanged) {
            pull(key, *c, *t, "pulled");
        } else if (card::sameTexts(*t, l->second)) {
            pull(key, *c, *t, {}); // the same change on both sides
        } else if (m_in.prefer == "local") {
            push(key, l->second, c->href, s.uid, card::patch(c->card, l->second, c->href), c->etag,
                 "conflict", ", changed on both sides: this version kept (--prefer local)");
        } else if (m_in.prefer == "server") {
            pull(key, *c, *t, "conflict",
                 ", changed on both sides: the server's version kept (--prefer server)");
        } else {
            Action a = act(Kind::KeepBoth);
            a.key = key;
            a.local = l->second;
            a.remote = *c;
            a.texts = *t;
            add(std::move(a));
        }
    }
}

// Records not synced yet: sent, unless the card is there already.
void Merge::unsynced()
{
    for (const std::string &m : m_unpaired) {
        Action a = act(Kind::NotMatched);
        a.message = m;
        add(std::move(a));
    }
    for (const auto &[key, r] : m_in.local) {
        if (m_in.state.count(key))
            continue;
        const Remote *c = remoteOf(ownHref(m_in, key));
        if (const auto own = m_ownCard.find(key); !c && own != m_ownCard.end())
            c = &m_fetched.at(own->second);
        if (!c) {
            if (const auto p = m_pairOf.find(key); p != m_pairOf.end()) {
                const Remote &there = m_fetched.at(p->second);
                Action a = act(Kind::Matched);
                a.key = key;
                a.local = r;
                a.remote = there;
                a.texts = *m_newTexts.at(p->second);
                a.row = {key,        there.href, there.etag, card::uid(there.card),
                         there.card, textHash(r)};
                add(std::move(a));
                continue;
            }
            const std::string uid = ownUid(m_in.bookId, key);
            push(key, r, ownHref(m_in, key), uid, card::make(r, uid), {}, "pushed");
            continue;
        }
        // Sent before, but the run ended before it was noted.
        const std::optional<Record> t = texts(*c);
        if (!t)
            continue;
        if (card::sameTexts(*t, r)) {
            Action a = act(Kind::NoteState);
            a.key = key;
            a.row = {key, c->href, c->etag, card::uid(c->card), c->card, textHash(r)};
            add(std::move(a));
        } else {
            push(key, r, c->href, card::uid(c->card), card::patch(c->card, r, c->href), c->etag,
                 "pushed");
        }
    }
}

// Cards new there: taken in, but for group cards and those paired with a record.
void Merge::newThere()
{
    for (const auto &[n, r] : m_in.listing.present) {
        if (m_fetching.known.count(n) || m_paired.count(n))
            continue;
        const Remote *c = remoteOf(r.href);
        if (!c) {
            notFetched(r.href);
            continue;
        }
        if (card::isGroup(c->card)) {
            Action a = act(Kind::NoteGroup);
            a.href = n;
            a.etag = c->etag;
            add(std::move(a));
            continue;
        }
        const auto &t = m_newTexts.at(n);
        if (!t) {
            Action a = act(Kind::Unreadable);
            a.message = m_newErrors.at(n);
            add(std::move(a));
            continue;
        }
        pull(0, *c, *t, "pulled");
    }
}

// A first sync of records already on the server (imported from its cards, or typed in on
// both sides): a record not synced yet and a card new there are one person when the card
// has the UID the record was imported with, else the same full name, phone and e-mail. Two
// records that would pair with one card (or one record with two cards) are not paired; as
// many records as cards alike are paired in order.
void Merge::findPairs()
{
    std::vector<std::string> cards; // normal hrefs of the readable person cards new there
    for (const auto &[n, r] : m_in.listing.present) {
        if (m_fetching.known.count(n))
            continue;
        const Remote *c = remoteOf(r.href);
        if (!c || card::isGroup(c->card))
            continue;
        try {
            m_newTexts[n] = card::texts(c->card, displayUrl(resolve(m_in.bookUrl, c->href)));
            cards.push_back(n);
        } catch (const FormatError &f) {
            m_newTexts[n] = std::nullopt;
            m_newErrors[n] = f.text();
        }
    }
    std::vector<std::int64_t> records;
    for (const auto &[key, r] : m_in.local)
        if (!m_in.state.count(key) && !m_fetched.count(dav::normalHref(ownHref(m_in, key))))
            records.push_back(key);
    if (cards.empty() || records.empty())
        return;

    // A card with a record's own UID is that record's, sent before: one card only (two with
    // the same UID are left to the pairing below, which names them).
    std::map<std::string, std::vector<std::string>> byUid;
    for (const std::string &n : cards)
        if (const std::string u = card::uid(m_fetched.at(n).card); !u.empty())
            byUid[u].push_back(n);
    std::vector<std::int64_t> others;
    for (const std::int64_t k : records) {
        const auto it = byUid.find(ownUid(m_in.bookId, k));
        if (it != byUid.end() && it->second.size() == 1 && m_newTexts.at(it->second.front())) {
            m_ownCard[k] = it->second.front();
            m_paired.insert(it->second.front());
        } else {
            others.push_back(k);
        }
    }
    records.swap(others);

    // Pairs the records and cards that share a key, one to one; the others stay unpaired.
    const auto pairBy = [&](auto keyOfRecord, auto keyOfCard, const char *what) {
        using K = typename decltype(keyOfRecord(std::int64_t()))::value_type;
        std::map<K, std::vector<std::int64_t>> recordsBy;
        std::map<K, std::vector<std::string>> cardsBy;
        for (const std::int64_t k : records)
            if (!m_pairOf.count(k) && !m_left.count(k))
                if (const auto v = keyOfRecord(k))
                    recordsBy[*v].push_back(k);
        for (const std::string &n : cards)
            if (!m_paired.count(n) && !m_leftCards.count(n))
                if (const auto v = keyOfCard(n))
                    cardsBy[*v].push_back(n);
        for (const auto &[v, ks] : recordsBy) {
            const auto it = cardsBy.find(v);
            if (it == cardsBy.end())
                continue;
            const std::vector<std::string> &ns = it->second;
            if (ks.size() == ns.size()) {
                // As many alike on both sides (the same person twice in the phone's export):
                // paired in order, each record with a card of its own.
                for (std::size_t i = 0; i < ks.size(); ++i) {
                    m_pairOf[ks[i]] = ns[i];
                    m_paired.insert(ns[i]);
                }
                continue;
            }
            std::string list;
            for (const std::int64_t k : ks) {
                list += (list.empty() ? "" : ", ") + std::to_string(k);
                m_left.insert(k);
            }
            m_leftCards.insert(ns.begin(), ns.end());
            m_unpaired.push_back(
                nameOf(m_in.local.at(ks.front())) + " (record" + (ks.size() > 1 ? "s " : " ") +
                list + "): " + std::to_string(ks.size()) + " record" + (ks.size() > 1 ? "s" : "") +
                " and " + std::to_string(ns.size()) + " card" + (ns.size() > 1 ? "s" : "") +
                " with the same " + what + "; not paired, each synced on its own");
        }
    };
    pairBy(
        [&](std::int64_t k) -> std::optional<std::string> {
            const auto it = m_in.imported.find(k);
            if (it == m_in.imported.end() || it->second.empty())
                return std::nullopt;
            return it->second;
        },
        [&](const std::string &n) -> std::optional<std::string> {
            std::string u = card::uid(m_fetched.at(n).card);
            if (u.empty())
                return std::nullopt;
            return u;
        },
        "UID");
    pairBy([&](std::int64_t k) { return matchKey(m_in.local.at(k)); },
           [&](const std::string &n) { return matchKey(*m_newTexts.at(n)); },
           "name, phone and e-mail");
}

void Merge::guard()
{
    std::size_t here = 0, there = 0;
    for (const Action &a : m_plan.actions) {
        here += a.kind == Kind::DeleteHere ? 1 : 0;
        there += a.kind == Kind::DeleteThere ? 1 : 0;
    }
    bool persons = false;
    for (const auto &[n, r] : m_in.listing.present) {
        const Remote *c = remoteOf(r.href);
        persons = persons || !(m_in.groups.count(n) || (c && card::isGroup(c->card)));
    }
    if (isMassDeletion(here, m_syncedHere))
        m_plan.massDeletion = MassDeletion{true, here, m_syncedHere, m_in.listing.full && !persons};
    else if (isMassDeletion(there, m_syncedThere))
        m_plan.massDeletion = MassDeletion{false, there, m_syncedThere, false};
}

Plan Merge::run()
{
    findPairs();
    synced();
    unsynced();
    newThere();
    guard();
    return std::move(m_plan);
}

} // namespace

std::string ownUid(const std::string &bookId, std::int64_t key)
{
    return "zorvek-" + bookId + "-" + std::to_string(key);
}

std::string ownHref(const PlanInput &in, std::int64_t key)
{
    return pathOf(in.bookUrl) + ownUid(in.bookId, key) + ".vcf";
}

Fetching toFetch(const PlanInput &in)
{
    Fetching f;
    const Listing &listing = in.listing;
    for (const auto &[n, etag] : in.groups) {
        const auto it = listing.present.find(n);
        if (it != listing.present.end() ? it->second.etag == etag
                                        : !listing.full && !listing.gone.count(n))
            f.known.insert(n);
        else if (it == listing.present.end())
            f.groupsGone.push_back(n);
    }
    for (const auto &[k, s] : in.state) {
        const std::string n = dav::normalHref(s.href);
        f.known.insert(n);
        const auto it = listing.present.find(n);
        if (it != listing.present.end() && it->second.etag != s.etag)
            f.wanted.push_back(s.href);
    }
    for (const auto &[k, r] : in.local)
        if (!in.state.count(k)) {
            const std::string n = dav::normalHref(ownHref(in, k));
            f.known.insert(n);
            if (const auto it = listing.present.find(n); it != listing.present.end())
                f.wanted.push_back(it->second.href);
        }
    for (const auto &[n, r] : listing.present)
        if (!f.known.count(n))
            f.wanted.push_back(r.href);
    return f;
}

Plan makePlan(const PlanInput &in, const Fetching &fetching,
              const std::map<std::string, Remote> &fetched)
{
    return Merge(in, fetching, fetched).run();
}

bool isMassDeletion(std::size_t deleting, std::size_t synced)
{
    return deleting > 0 && (deleting == synced || (2 * deleting > synced && deleting > 10));
}

} // namespace tool::sync
