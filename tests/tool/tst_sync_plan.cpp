// The sync's merge as a plan, in-process: records here, the state of the last run and the
// server's cards in, the actions out, for every branch of the merge, the first sync's
// pairing and the guard against mass deletion.

#include "tools/sync/card.h"
#include "tools/sync/plan.h"

#include <QByteArrayList>
#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

using namespace tool;
using namespace tool::sync;

namespace {

// The path /book/ at its end is the same folder that hrefOf writes out by hand, so the two have to
// be changed together.
const std::string BookUrl = "https://dav.example.org/book/";
// Part of the UIDs the tool makes: ownUid(BookId, 2) is "zorvek-b0-2", a form some rows of
// merge_data spell out. Another id here means rewriting those rows.
const std::string BookId = "b0";

// Empty pieces are kept, as their position carries meaning: "2,s2,,A,0" gives five fields with an
// empty ETag as the third. An empty text gives one empty piece, not none, which is why World's
// loops over items skip empty ones.
std::vector<std::string> split(const std::string &s, char by)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // Runs one step past the last character so that the end of the text closes the last piece as a
    // separator does. The size is compared before s[i] is read.
    for (std::size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == by) {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

// The texts from the fields after `from` ("Ann,0,,,note": empty fields are Null).
Record texts(const std::vector<std::string> &f, std::size_t from)
{
    Record r;
    // Fields past the fifth text are ignored, and texts whose field is missing are never set. From
    // "2,Ann,0" with `from` 1, text 0 becomes "Ann", text 1, the phone, becomes "0", and texts 2
    // to 4 stay as a new Record has them.
    for (std::size_t i = from; i < f.size() && i - from < 5; ++i)
        r.set(static_cast<int>(i - from), f[i]);
    return r;
}

// "s2" becomes "/book/s2.vcf", while "own2" becomes "/book/zorvek-b0-2.vcf", the name the tool
// gives the card of record 2. What follows "own" must be a number, as std::stoll throws otherwise,
// so no other card id may begin with those letters.
std::string hrefOf(const std::string &id)
{
    if (id.rfind("own", 0) == 0)
        return "/book/" + ownUid(BookId, std::stoll(id.substr(3))) + ".vcf";
    return "/book/" + id + ".vcf";
}

// The way back from hrefOf, so that expected actions can be written with the short ids:
// "/book/zorvek-b0-2.vcf" gives "own2". The last four characters are cut off unseen, so the href
// has to end in ".vcf".
std::string idOf(const std::string &href)
{
    std::string id = href.substr(href.rfind('/') + 1);
    id.erase(id.size() - 4);
    // Written out instead of taken from ownUid. If ownUid began to build another form, the hrefs
    // would no longer shorten to "own2" and the rows that expect it would fail.
    const std::string own = "zorvek-" + BookId + "-";
    return id.rfind(own, 0) == 0 ? "own" + id.substr(own.size()) : id;
}

// The world of one case, from its short notation:
//   here   "2,Ann,0|3,Bob"         records: key, then the five texts (empty or missing: Null)
//   state  "2,s2,e1,Ann,0"         synced records: key, card id, ETag as last seen, texts then
//   there  "s2,e2,Ann,P"           cards on the server: id, ETag, texts; the id "ownK" is the
//                                  card the tool makes for record K; a leading "!" lists the
//                                  card but leaves it out of the fetch, "#" makes it a group
//                                  card, "?" a card that cannot be read, "=uid=" (after the
//                                  ETag, before the texts) gives it another UID than its id
//   listing "full", or "since" with the ids it names gone: "since -s2"
//   imported "2=c1"                 record 2 imported from the card with UID c1
//   others N                        N more records synced and unchanged on both sides
struct World {
    // What toFetch and makePlan are given. It can be changed after the constructor has run, which
    // pushedCards uses to add a line to a card in the state.
    PlanInput in;
    std::map<std::string, Remote> cards; // what the fetch can send, by normal href
    // Hrefs of the cards marked "!". They are in the listing and in `cards` as well, and only
    // fetch() leaves them out.
    std::set<std::string> unfetched;

    // The order of the steps matters: the extra records are added to the state and server texts
    // before those are parsed, and the ids named gone are taken out of the listing after the cards
    // have been put in. Items are read by position, so a state item needs at least its key, card
    // id and ETag, and a card its id and ETag.
    World(const std::string &here, const std::string &state, const std::string &there,
          const std::string &listing, const std::string &imported, const std::string &prefer,
          int others)
    {
        in.bookUrl = BookUrl;
        in.bookId = BookId;
        in.prefer = prefer;
        // Anything that doesn't begin with "since" counts as a full listing, in which a card that
        // is absent has been deleted.
        in.listing.full = listing.rfind("since", 0) != 0;
        in.listing.token = "t1";
        for (const auto &item : split(here, '|'))
            if (!item.empty()) {
                const auto f = split(item, ',');
                in.local[std::stoll(f[0])] = texts(f, 1);
            }
        // Copies, because the records of `others` are appended below in the same notation and then
        // go through the same parsing as the case's own.
        std::string st = state, th = there;
        // With others = 2 this adds records 100 and 101 with cards o100 and o101, the ETag "e" on
        // both sides. They lead to no action but raise the number of synced records, by which the
        // mass deletion rule judges. Keys in a row should stay below 100 so as not to collide with
        // them.
        for (int i = 0; i < others; ++i) {
            const std::string k = std::to_string(100 + i);
            in.local[100 + i] = texts({"Other " + k, "9"}, 0);
            // When the case's own text is empty this leaves a "|" at the front, and so an empty
            // first item, which the parsing loops skip.
            st += "|" + k + ",o" + k + ",e,Other " + k + ",9";
            th += "|o" + k + ",e,Other " + k + ",9";
        }
        for (const auto &item : split(st, '|'))
            if (!item.empty()) {
                const auto f = split(item, ',');
                const Record t = texts(f, 3);
                const std::int64_t key = std::stoll(f[0]);
                // The hash is made from the state's texts, so a record in `here` with the same
                // texts counts as unchanged and one with other texts as changed here. The card id
                // serves both as the file name in the href and as the card's UID.
                in.state[key] = {key, hrefOf(f[1]), f[2], f[1], card::make(t, f[1]), textHash(t)};
            }
        for (const auto &item : split(th, '|')) {
            if (item.empty())
                continue;
            auto f = split(item, ',');
            std::string id = f[0];
            // One mark at most is read, and it is removed from the id before the href is made, so
            // "!s2" and "s2" name the same card.
            const char mark = id[0] == '!' || id[0] == '#' || id[0] == '?' ? id[0] : 0;
            if (mark)
                id.erase(0, 1);
            // For "own2" only the href takes the tool's form, and the UID stays the plain text
            // "own2". Those rows therefore offer a card to be known by its href; a card to be
            // known by the record's own UID needs the "=uid=" form.
            std::string uid = id;
            std::size_t from = 2;
            // From "x1,e1,=zorvek-b0-2=,A,0" the UID is "zorvek-b0-2" and the texts start at field
            // 3 with "A". Without such a field, field 2 is already the name, so a name can't both
            // begin and end with "=". The length check keeps a lone "=" from passing as its own
            // pair.
            if (f.size() > 2 && f[2].size() > 1 && f[2].front() == '=' && f[2].back() == '=') {
                uid = f[2].substr(1, f[2].size() - 2);
                from = 3;
            }
            Remote r{hrefOf(id), f[1], card::make(texts(f, from), uid)};
            if (mark == '#')
                r.card.insert(r.card.find("END:VCARD"), "KIND:group\r\n");
            // The length is given because the text holds a NUL, at which a plain literal would
            // end: five characters of "NOTE:", the byte FF, the NUL and the line end make 9. The
            // byte FF occurs in no valid UTF-8.
            if (mark == '?')
                r.card.insert(r.card.find("END:VCARD"), std::string("NOTE:\xff\0\r\n", 9));
            // The listing carries the href and ETag but no card text, so the plan can learn the
            // texts of a changed card only through fetch().
            in.listing.present[r.href] = {r.href, r.etag, {}};
            if (mark == '!')
                unfetched.insert(r.href);
            cards[r.href] = r;
        }
        // "since -s2" splits into "since", which has no "-" and is passed over, and "-s2". The
        // card is also erased from `present`, since the extra cards such as o100 were listed above
        // and would otherwise be both present and gone.
        if (!in.listing.full)
            for (const auto &g : split(listing, ' '))
                if (!g.empty() && g[0] == '-') {
                    in.listing.gone.insert(hrefOf(g.substr(1)));
                    in.listing.present.erase(hrefOf(g.substr(1)));
                }
        for (const auto &item : split(imported, '|'))
            if (!item.empty()) {
                // Split at the first "=", so a UID may contain that character itself. "2=c1|3=c1"
                // gives two records the same UID, which is how a file imported twice is written.
                const auto eq = item.find('=');
                in.imported[std::stoll(item.substr(0, eq))] = item.substr(eq + 1);
            }
    }

    // What the server sends of the cards asked for.
    std::map<std::string, Remote> fetch(const std::vector<std::string> &hrefs) const
    {
        // An href that is unknown or marked "!" is simply missing from the result, with no error,
        // as when a server leaves a card out of its answer. The plan has to notice the gap itself.
        std::map<std::string, Remote> out;
        for (const auto &h : hrefs)
            if (cards.count(h) && !unfetched.count(h))
                out[h] = cards.at(h);
        return out;
    }
};

// The phone is the text by which the rows tell versions apart, so showing it alone reveals whose
// texts an action carries. Null shows as "-", to differ from a phone that is there.
QByteArray phoneOf(const Record &r)
{
    return r.null[1] ? QByteArray("-") : QByteArray::fromStdString(r.txt[1]);
}

// One action in short: what it does, to which record and card, and how.
QByteArray describe(const Action &a)
{
    // The rows expect key 0 where a card is pulled that has no record yet: "pull c1 into 0" makes
    // a new one.
    const QByteArray key = QByteArray::number(static_cast<qlonglong>(a.key));
    const auto id = [](const std::string &href) { return QByteArray::fromStdString(idOf(href)); };
    const QByteArray line = QByteArray::fromStdString(a.line);
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // out a new kind of action. Until it has a branch it shows as "?", which no row expects.
    switch (a.kind) {
    case Action::Kind::Unreadable:
        return "unreadable";
    case Action::Kind::NotFetched:
        return "not fetched " + id(a.href);
    case Action::Kind::NoteState:
        return "note " + key + " " + id(a.row.href) + " " + QByteArray::fromStdString(a.row.etag);
    case Action::Kind::DropState:
        return "forget " + key;
    // An empty line shows as "silently", so that a row can tell a pull that reports nothing from
    // one that reports "pulled" or "conflict".
    case Action::Kind::Pull:
        return "pull " + id(a.remote.href) + " into " + key + " " + phoneOf(a.texts) +
               (line.isEmpty() ? QByteArray(" silently") : " " + line);
    case Action::Kind::KeepBoth:
        return "keep both " + key + " " + id(a.remote.href);
    case Action::Kind::DeleteHere:
        return "delete here " + key;
    // The braces are needed: without them the later case labels would jump past the initialisation
    // of `condition`, which C++ doesn't allow.
    case Action::Kind::Push: {
        // Three states in one optional: no value is a card that must be new, an empty ETag a push
        // without a condition, and any other ETag the version to be replaced. The first test
        // guards the dereference in the second.
        QByteArray condition = !a.ifMatch           ? QByteArray("new")
                               : a.ifMatch->empty() ? QByteArray("unconditional")
                                                    : "if " + QByteArray::fromStdString(*a.ifMatch);
        return "push " + key + " " + id(a.href) + " " + condition + " " + phoneOf(a.local) + " " +
               line;
    }
    case Action::Kind::DeleteThere:
        return "delete there " + id(a.href) + " " + QByteArray::fromStdString(a.etag);
    case Action::Kind::NoteGroup:
        return "group " + id(a.href);
    // Shows the ETag of the state row to be noted, not of the remote card, so the rows check what
    // the next run will compare with.
    case Action::Kind::Matched:
        return "matched " + key + " " + id(a.remote.href) + " " +
               QByteArray::fromStdString(a.row.etag);
    case Action::Kind::NotMatched:
        return "not matched: " + QByteArray::fromStdString(a.message);
    }
    return "?";
}

} // namespace

// Qt Test runs the private slots as tests. merge and massDeletionRule run once for each row that
// the slot of the same name with _data has added, while pushedCards runs once and builds its own
// World.
class TstSyncPlan : public QObject {
    Q_OBJECT

private slots:
    void merge_data();
    void merge();
    void pushedCards();
    void massDeletionRule_data();
    void massDeletionRule();
};

// The first seven columns are the arguments of World in its order, the last three what is
// expected: the ids asked for, the actions and the mass deletion warning. Rows stream their values
// in the order of the columns and in exactly these types, so a new column means a new value in
// each row.
void TstSyncPlan::merge_data()
{
    QTest::addColumn<QByteArray>("here");
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QByteArray>("there");
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QByteArray>("imported");
    QTest::addColumn<QByteArray>("prefer");
    QTest::addColumn<int>("others");
    // Short ids in sorted order with a space between them, as merge() sorts before it compares.
    // The actions are compared in the order of the plan.
    QTest::addColumn<QByteArray>("fetched");
    QTest::addColumn<QByteArrayList>("actions");
    QTest::addColumn<QByteArray>("guard");

    // Record 2 and card s2, last seen with ETag e1 and phone 0. In the rows below the phone marks
    // the version: 0 is the one last synced, L a change here, P a change on the server and S the
    // same change on both sides.
    const QByteArray synced = "2,s2,e1,A,0";
    const QByteArray full = "full";
    // Synced before: the record and its card against the state of the last run.
    QTest::newRow("unchanged on both sides")
        << QByteArray("2,A,0") << synced << QByteArray("s2,e1,A,0") << full << QByteArray()
        << QByteArray() << 0 << QByteArray() << QByteArrayList() << QByteArray();
    // The ETag is still e1, so the card isn't fetched: the state already holds its text. The push
    // depends on e1, so it can't overwrite a version this run hasn't seen.
    QTest::newRow("changed here") << QByteArray("2,A,L") << synced << QByteArray("s2,e1,A,0")
                                  << full << QByteArray() << QByteArray() << 0 << QByteArray()
                                  << QByteArrayList{"push 2 s2 if e1 L pushed"} << QByteArray();
    QTest::newRow("changed there") << QByteArray("2,A,0") << synced << QByteArray("s2,e2,A,P")
                                   << full << QByteArray() << QByteArray() << 0 << QByteArray("s2")
                                   << QByteArrayList{"pull s2 into 2 P pulled"} << QByteArray();
    // Two more records are needed here: one deletion out of one synced record would count as mass
    // deletion, while one out of three doesn't.
    QTest::newRow("deleted here") << QByteArray() << synced << QByteArray("s2,e1,A,0") << full
                                  << QByteArray() << QByteArray() << 2 << QByteArray()
                                  << QByteArrayList{"delete there s2 e1"} << QByteArray();
    QTest::newRow("deleted there")
        << QByteArray("2,A,0") << synced << QByteArray() << full << QByteArray() << QByteArray()
        << 2 << QByteArray() << QByteArrayList{"delete here 2"} << QByteArray();
    // A change outweighs a deletion, whichever side it is on. Here the card is made again under
    // its old href, with the condition "new" because there is no version left to replace; in the
    // next row the state is forgotten first and the card then pulled as a new record.
    QTest::newRow("changed here, deleted there")
        << QByteArray("2,A,L") << synced << QByteArray() << full << QByteArray() << QByteArray()
        << 0 << QByteArray() << QByteArrayList{"push 2 s2 new L pushed"} // sent again as a new card
        << QByteArray();
    QTest::newRow("deleted here, changed there")
        << QByteArray() << synced << QByteArray("s2,e2,A,P") << full << QByteArray() << QByteArray()
        << 0 << QByteArray("s2") << QByteArrayList{"forget 2", "pull s2 into 0 P pulled"}
        << QByteArray();
    QTest::newRow("deleted on both sides")
        << QByteArray() << synced << QByteArray() << full << QByteArray() << QByteArray() << 0
        << QByteArray() << QByteArrayList{"forget 2"} << QByteArray();
    QTest::newRow("the same change on both sides")
        << QByteArray("2,A,S") << synced << QByteArray("s2,e2,A,S") << full << QByteArray()
        << QByteArray() << 0 << QByteArray("s2") << QByteArrayList{"pull s2 into 2 S silently"}
        << QByteArray();
    QTest::newRow("conflict: both kept")
        << QByteArray("2,A,L") << synced << QByteArray("s2,e2,A,P") << full << QByteArray()
        << QByteArray() << 0 << QByteArray("s2") << QByteArrayList{"keep both 2 s2"}
        << QByteArray();
    // The condition is e2, the ETag just fetched, not e1 from the state. With e1 the server would
    // refuse the push, since its card has moved on.
    QTest::newRow("conflict: --prefer local")
        << QByteArray("2,A,L") << synced << QByteArray("s2,e2,A,P") << full << QByteArray()
        << QByteArray("local") << 0 << QByteArray("s2")
        << QByteArrayList{"push 2 s2 if e2 L conflict"} << QByteArray();
    QTest::newRow("conflict: --prefer server")
        << QByteArray("2,A,L") << synced << QByteArray("s2,e2,A,P") << full << QByteArray()
        << QByteArray("server") << 0 << QByteArray("s2")
        << QByteArrayList{"pull s2 into 2 P conflict"} << QByteArray();
    // The record has changed as well, yet nothing is pushed: without the server's texts there is
    // no telling whether the two changes conflict.
    QTest::newRow("changed there, not sent by the fetch")
        << QByteArray("2,A,L") << synced << QByteArray("!s2,e2,A,P") << full << QByteArray()
        << QByteArray() << 0 << QByteArray("s2") << QByteArrayList{"not fetched s2"}
        << QByteArray();
    QTest::newRow("changed there, unreadable")
        << QByteArray("2,A,0") << synced << QByteArray("?s2,e2,A,P") << full << QByteArray()
        << QByteArray() << 0 << QByteArray("s2") << QByteArrayList{"unreadable"} << QByteArray();
    // An empty ETag in the state equals none in the listing, so the card is fetched. Its texts
    // turn out to be those last synced, so e3 is noted and no pull follows.
    QTest::newRow("own PUT answered without an ETag")
        << QByteArray("2,A,0") << QByteArray("2,s2,,A,0") << QByteArray("s2,e3,A,0") << full
        << QByteArray() << QByteArray() << 0 << QByteArray("s2") << QByteArrayList{"note 2 s2 e3"}
        << QByteArray();
    // The order counts: e3 is noted first, and the push then uses it as its condition, as the
    // state had no ETag to offer.
    QTest::newRow("own PUT without an ETag, then changed here")
        << QByteArray("2,A,L") << QByteArray("2,s2,,A,0") << QByteArray("s2,e3,A,0") << full
        << QByteArray() << QByteArray() << 0 << QByteArray("s2")
        << QByteArrayList{"note 2 s2 e3", "push 2 s2 if e3 L pushed"} << QByteArray();
    // Nothing is listed here, as in "deleted there", but a listing of changes names only what has
    // changed. Absence means unchanged, and the record stays.
    QTest::newRow("changes since a token: card not named")
        << QByteArray("2,A,0") << synced << QByteArray() << QByteArray("since") << QByteArray()
        << QByteArray() << 0 << QByteArray() << QByteArrayList() << QByteArray();
    QTest::newRow("changes since a token: card named gone")
        << QByteArray("2,A,0") << synced << QByteArray() << QByteArray("since -s2") << QByteArray()
        << QByteArray() << 2 << QByteArray() << QByteArrayList{"delete here 2"} << QByteArray();

    // Not synced yet on one side or the other.
    QTest::newRow("new here") << QByteArray("2,A,0") << QByteArray() << QByteArray() << full
                              << QByteArray() << QByteArray() << 0 << QByteArray()
                              << QByteArrayList{"push 2 own2 new 0 pushed"} << QByteArray();
    // The card at the record's own href already has its texts, so the state is all that is lacking
    // and nothing is sent again.
    QTest::newRow("new here, sent before but not noted")
        << QByteArray("2,A,0") << QByteArray() << QByteArray("own2,e1,A,0") << full << QByteArray()
        << QByteArray() << 0 << QByteArray("own2") << QByteArrayList{"note 2 own2 e1"}
        << QByteArray();
    QTest::newRow("new here, sent before, changed since")
        << QByteArray("2,A,L") << QByteArray() << QByteArray("own2,e1,A,0") << full << QByteArray()
        << QByteArray() << 0 << QByteArray("own2") << QByteArrayList{"push 2 own2 if e1 L pushed"}
        << QByteArray();
    QTest::newRow("new here, own card listed but not sent")
        << QByteArray("2,A,0") << QByteArray() << QByteArray("!own2,e1,A,0") << full << QByteArray()
        << QByteArray() << 0 << QByteArray("own2") << QByteArrayList{"push 2 own2 new 0 pushed"}
        << QByteArray();
    // Sent in bulk (the server made the card's name), the run ended before noting it: found
    // again by the record's own UID.
    QTest::newRow("new here, sent in bulk but not noted")
        << QByteArray("2,A,0") << QByteArray() << QByteArray("x1,e1,=zorvek-b0-2=,A,0") << full
        << QByteArray() << QByteArray() << 0 << QByteArray("x1") << QByteArrayList{"note 2 x1 e1"}
        << QByteArray();
    // The push goes to x1, the name the server chose, and not to own2, which would leave the
    // record with two cards.
    QTest::newRow("new here, sent in bulk, changed since")
        << QByteArray("2,A,L") << QByteArray() << QByteArray("x1,e1,=zorvek-b0-2=,A,0") << full
        << QByteArray() << QByteArray() << 0 << QByteArray("x1")
        << QByteArrayList{"push 2 x1 if e1 L pushed"} << QByteArray();
    // The UID belongs to record 3, which isn't among the records here, and the texts differ too.
    // Both sides are therefore new to each other: one push and one pull.
    QTest::newRow("new here, sent in bulk, another record's UID is no pair")
        << QByteArray("2,A,0") << QByteArray() << QByteArray("x1,e1,=zorvek-b0-3=,B,1") << full
        << QByteArray() << QByteArray() << 0 << QByteArray("x1")
        << QByteArrayList{"push 2 own2 new 0 pushed", "pull x1 into 0 1 pulled"} << QByteArray();
    // Two cards claim the UID, so neither is taken by it. The texts are tried next and are no
    // clearer, with one record against two cards, so the record gets a card of its own and both
    // cards are pulled.
    QTest::newRow("new here, two cards with its own UID: not taken as its own")
        << QByteArray("2,A,0") << QByteArray()
        << QByteArray("x1,e1,=zorvek-b0-2=,A,0|x2,e2,=zorvek-b0-2=,A,0") << full << QByteArray()
        << QByteArray() << 0 << QByteArray("x1 x2")
        << QByteArrayList{"not matched: A (record 2): 1 record and 2 cards with the same "
                          "name, phone and e-mail; not paired, each synced on its own",
                          "push 2 own2 new 0 pushed", "pull x1 into 0 0 pulled",
                          "pull x2 into 0 0 pulled"}
        << QByteArray();
    QTest::newRow("new there") << QByteArray() << QByteArray() << QByteArray("c1,e1,B,1") << full
                               << QByteArray() << QByteArray() << 0 << QByteArray("c1")
                               << QByteArrayList{"pull c1 into 0 1 pulled"} << QByteArray();
    // That it is a group shows only in the card's text, so it has to be fetched before it can be
    // reported instead of pulled.
    QTest::newRow("new there, a group card")
        << QByteArray() << QByteArray() << QByteArray("#g1,e1,Friends") << full << QByteArray()
        << QByteArray() << 0 << QByteArray("g1") << QByteArrayList{"group g1"} << QByteArray();
    QTest::newRow("new there, listed but not sent")
        << QByteArray() << QByteArray() << QByteArray("!c1,e1,B,1") << full << QByteArray()
        << QByteArray() << 0 << QByteArray("c1") << QByteArrayList{"not fetched c1"}
        << QByteArray();
    QTest::newRow("new there, unreadable")
        << QByteArray() << QByteArray() << QByteArray("?c1,e1,B,1") << full << QByteArray()
        << QByteArray() << 0 << QByteArray("c1") << QByteArrayList{"unreadable"} << QByteArray();

    // First sync: records and cards that are the same person are paired, not copied.
    QTest::newRow("pair by the UID imported")
        << QByteArray("2,Ann,1") << QByteArray() << QByteArray("c1,e1,Ann Smith,1") << full
        << QByteArray("2=c1") << QByteArray() << 0 << QByteArray("c1")
        << QByteArrayList{"matched 2 c1 e1"} << QByteArray();
    // Bob has the same phone and e-mail as Ann, but the three texts must agree together, so c2 is
    // pulled as a new record. The Description plays no part in the pairing.
    QTest::newRow("pair by name, phone and e-mail; Description differs")
        << QByteArray("2,Ann,1,a@x,,Mobile: 2") << QByteArray()
        << QByteArray("c1,e1,Ann,1,a@x|c2,e2,Bob,1,a@x") << full << QByteArray() << QByteArray()
        << 0 << QByteArray("c1 c2") << QByteArrayList{"matched 2 c1 e1", "pull c2 into 0 1 pulled"}
        << QByteArray();
    QTest::newRow("the UID before the texts")
        << QByteArray("2,Ann,1|3,Ann,1") << QByteArray() << QByteArray("c1,e1,Ann,1|c2,e2,Ann,1")
        << full << QByteArray("3=c2") << QByteArray() << 0 << QByteArray("c1 c2")
        << QByteArrayList{"matched 2 c1 e1", "matched 3 c2 e2"} << QByteArray();
    QTest::newRow("another phone: no pair")
        << QByteArray("2,Ann,1") << QByteArray() << QByteArray("c1,e1,Ann,2") << full
        << QByteArray() << QByteArray() << 0 << QByteArray("c1")
        << QByteArrayList{"push 2 own2 new 1 pushed", "pull c1 into 0 2 pulled"} << QByteArray();
    QTest::newRow("no name, the same phone: paired")
        << QByteArray("2,,1") << QByteArray() << QByteArray("c1,e1,,1") << full << QByteArray()
        << QByteArray() << 0 << QByteArray("c1") << QByteArrayList{"matched 2 c1 e1"}
        << QByteArray();
    // The address is the same, but with name, phone and e-mail all Null there is nothing to pair
    // by. Otherwise any two entries without these texts would count as the same person.
    QTest::newRow("no name, phone or e-mail: no pair by texts")
        << QByteArray("2,,,,1 Main St") << QByteArray() << QByteArray("c1,e1,,,,1 Main St") << full
        << QByteArray() << QByteArray() << 0 << QByteArray("c1")
        << QByteArrayList{"push 2 own2 new - pushed", "pull c1 into 0 - pulled"} << QByteArray();
    QTest::newRow("two records, one card: not paired")
        << QByteArray("2,Ann,1|3,Ann,1") << QByteArray() << QByteArray("c1,e1,Ann,1") << full
        << QByteArray() << QByteArray() << 0 << QByteArray("c1")
        << QByteArrayList{"not matched: Ann (records 2, 3): 2 records and 1 card with the same "
                          "name, phone and e-mail; not paired, each synced on its own",
                          "push 2 own2 new 1 pushed", "push 3 own3 new 1 pushed",
                          "pull c1 into 0 1 pulled"}
        << QByteArray();
    // With as many cards as records the order decides, and no message is given. Two against one,
    // as in the row before, leaves one over and pairs none of them.
    QTest::newRow("two records, two cards alike: paired in order")
        << QByteArray("2,Ann,1|3,Ann,1") << QByteArray() << QByteArray("c1,e1,Ann,1|c2,e2,Ann,1")
        << full << QByteArray() << QByteArray() << 0 << QByteArray("c1 c2")
        << QByteArrayList{"matched 2 c1 e1", "matched 3 c2 e2"} << QByteArray();
    QTest::newRow("one record, two cards alike: not paired")
        << QByteArray("2,Ann,1") << QByteArray() << QByteArray("c1,e1,Ann,1|c2,e2,Ann,1") << full
        << QByteArray() << QByteArray() << 0 << QByteArray("c1 c2")
        << QByteArrayList{"not matched: Ann (record 2): 1 record and 2 cards with the same "
                          "name, phone and e-mail; not paired, each synced on its own",
                          "push 2 own2 new 1 pushed", "pull c1 into 0 1 pulled",
                          "pull c2 into 0 1 pulled"}
        << QByteArray();
    // The two records share the texts of the card too, so pairing by texts would meet the same
    // ambiguity again. The one message expected names the UID, and the pass over the texts adds no
    // second.
    QTest::newRow("one file imported twice: not paired, once said")
        << QByteArray("2,Ann,1|3,Ann,1") << QByteArray() << QByteArray("c1,e1,Ann,1") << full
        << QByteArray("2=c1|3=c1") << QByteArray() << 0 << QByteArray("c1")
        << QByteArrayList{"not matched: Ann (records 2, 3): 2 records and 1 card with the same "
                          "UID; not paired, each synced on its own",
                          "push 2 own2 new 1 pushed", "push 3 own3 new 1 pushed",
                          "pull c1 into 0 1 pulled"}
        << QByteArray();
    // Record 3 has the same texts as card s2, but the state ties that card to record 2. Were it
    // offered for pairing, two records would share one card.
    QTest::newRow("a card synced before is no candidate")
        << QByteArray("2,A,0|3,A,0") << synced << QByteArray("s2,e1,A,0") << full << QByteArray()
        << QByteArray() << 0 << QByteArray() << QByteArrayList{"push 3 own3 new 0 pushed"}
        << QByteArray();

    // No mass deletion without being asked.
    QTest::newRow("book listed empty")
        << QByteArray("2,A,0|3,B,0|4,C,0") << QByteArray("2,s2,e1,A,0|3,s3,e1,B,0|4,s4,e1,C,0")
        << QByteArray() << full << QByteArray() << QByteArray() << 0 << QByteArray()
        << QByteArrayList{"delete here 2", "delete here 3", "delete here 4"}
        << QByteArray("here 3 of 3, listed empty");
    // The listing does hold g1, but a group card is no contact, so the book still counts as listed
    // empty.
    QTest::newRow("book with only a group card")
        << QByteArray("2,A,0") << synced << QByteArray("#g1,e1,Friends") << full << QByteArray()
        << QByteArray() << 0 << QByteArray("g1") << QByteArrayList{"delete here 2", "group g1"}
        << QByteArray("here 1 of 1, listed empty");
    // Record 2 and the 20 others make 21 synced. 11 is more than 10, and twice 11 is 22, more than
    // 21, so the guard reports it. The deletions stay in the plan all the same: the guard is a
    // finding beside the actions and doesn't remove them.
    QTest::newRow("more than half and more than 10 gone there")
        << QByteArray("2,A,0") << synced << QByteArray("s2,e1,A,0")
        << QByteArray("since -o100 -o101 -o102 -o103 -o104 -o105 -o106 -o107 -o108 -o109 -o110")
        << QByteArray() << QByteArray() << 20 << QByteArray()
        << QByteArrayList{"delete here 100", "delete here 101", "delete here 102",
                          "delete here 103", "delete here 104", "delete here 105",
                          "delete here 106", "delete here 107", "delete here 108",
                          "delete here 109", "delete here 110"}
        << QByteArray("here 11 of 21");
    QTest::newRow("every record synced deleted here")
        << QByteArray() << QByteArray("2,s2,e1,A,0|3,s3,e1,B,0")
        << QByteArray("s2,e1,A,0|s3,e1,B,0") << full << QByteArray() << QByteArray() << 0
        << QByteArray() << QByteArrayList{"delete there s2 e1", "delete there s3 e1"}
        << QByteArray("there 2 of 2");
}

void TstSyncPlan::merge()
{
    QFETCH(QByteArray, here);
    QFETCH(QByteArray, state);
    QFETCH(QByteArray, there);
    QFETCH(QByteArray, listing);
    QFETCH(QByteArray, imported);
    QFETCH(QByteArray, prefer);
    QFETCH(int, others);
    QFETCH(QByteArray, fetched);
    QFETCH(QByteArrayList, actions);
    QFETCH(QByteArray, guard);

    const World w(here.toStdString(), state.toStdString(), there.toStdString(),
                  listing.toStdString(), imported.toStdString(), prefer.toStdString(), others);
    // The same result goes into makePlan below, so the plan is made with the choice of cards that
    // was checked here.
    const Fetching f = toFetch(w.in);
    QByteArrayList asked;
    for (const auto &h : f.wanted)
        asked << QByteArray::fromStdString(idOf(h));
    // The rows fix which cards are asked for, not in what order, so the ids are sorted before they
    // are compared.
    std::sort(asked.begin(), asked.end());
    QCOMPARE(asked.join(' '), fetched);

    // The plan gets only the cards that toFetch asked for. If toFetch forgot one, the actions
    // would come out wrong here too, rather than the plan quietly using a card it never requested.
    const Plan plan = makePlan(w.in, f, w.fetch(f.wanted));
    QByteArrayList got;
    for (const Action &a : plan.actions)
        got << describe(a);
    QCOMPARE(got, actions);
    // Stays empty when the plan reports no mass deletion, which is what an empty guard column
    // expects. Otherwise it reads like "here 11 of 21", with "here" for records and "there" for
    // cards about to be deleted.
    QByteArray said;
    if (const auto &m = plan.massDeletion)
        said = QByteArray(m->here ? "here " : "there ") +
               QByteArray::number(qulonglong(m->deleting)) + " of " +
               QByteArray::number(qulonglong(m->synced)) + (m->listedEmpty ? ", listed empty" : "");
    QCOMPARE(said, guard);
}

// What the plan sends: a new record as a card of its own, a changed one as the card last
// seen with only the changed text rewritten, and the state a pairing notes.
void TstSyncPlan::pushedCards()
{
    // Three records for three actions: 2 has been synced and has phone L instead of 0, 3 is new,
    // and 4 pairs with c1 by name, phone and e-mail although only the record has a Description.
    World w("2,Ann,L|3,New,5|4,Cid,7,c@x,,Work phone: 8", "2,s2,e1,Ann,0",
            "s2,e1,Ann,0|c1,e1,Cid,7,c@x", "full", "", "", 0);
    const std::string kept = "X-SOMETHING:kept\r\n";
    // A line that is none of the five texts. Card s2 keeps its ETag and isn't fetched, so the push
    // has to start from the card in the state; a card built afresh from the record would lose this
    // line.
    w.in.state[2].card.insert(w.in.state[2].card.find("END:VCARD"), kept);
    w.cards[hrefOf("s2")].card = w.in.state[2].card;
    const Fetching f = toFetch(w.in);
    const Plan plan = makePlan(w.in, f, w.fetch(f.wanted));
    // A wrong count ends the test here, before the indexes below could read past the end.
    QCOMPARE(plan.actions.size(), std::size_t(3));
    const Action &changed = plan.actions[0];
    QVERIFY(changed.card.find(kept) != std::string::npos);
    QCOMPARE(card::texts(changed.card, "c").txt[1], std::string("L"));
    QCOMPARE(changed.uid, std::string("s2"));
    const Action &added = plan.actions[1];
    QCOMPARE(added.uid, ownUid(BookId, 3));
    QVERIFY(added.card.find("UID:" + added.uid + "\r\n") != std::string::npos);
    // The card is read back instead of compared as text, so the test holds however the card is
    // laid out, as long as the texts survive the round trip.
    QVERIFY(card::sameTexts(card::texts(added.card, "c"), w.in.local.at(3)));
    // The two sides still differ in the Description after pairing, so the row has to take its hash
    // from the record and its card from the server. A hash of the card's texts would make record 4
    // look changed on the next run.
    const Action &matched = plan.actions[2];
    QCOMPARE(int(matched.kind), int(Action::Kind::Matched));
    // Both sides as they are: the card's ETag and text, the record's hash.
    QCOMPARE(matched.row.hash, textHash(w.in.local.at(4)));
    QCOMPARE(matched.row.card, w.cards.at(hrefOf("c1")).card);
    QCOMPARE(matched.row.uid, std::string("c1"));
}

// Two ways lead to true: all synced records are to go, however few they are, or more than 10 and
// at the same time more than half.
void TstSyncPlan::massDeletionRule_data()
{
    QTest::addColumn<int>("deleting");
    QTest::addColumn<int>("synced");
    QTest::addColumn<bool>("mass");
    // Deleting none of none is "all" by count, yet it must not raise the alarm on a first sync.
    QTest::newRow("nothing") << 0 << 0 << false;
    QTest::newRow("the only one") << 1 << 1 << true;
    QTest::newRow("all of 3") << 3 << 3 << true;
    // Well over half, but the number has to exceed 10, so 10 itself still passes.
    QTest::newRow("10 of 12: not more than 10") << 10 << 12 << false;
    QTest::newRow("11 of 21") << 11 << 21 << true;
    // Twice 11 is exactly 22: half is not more than half. With one synced record fewer, in the row
    // before, the same 11 count as mass deletion.
    QTest::newRow("11 of 22: half") << 11 << 22 << false;
    QTest::newRow("2 of 3: few") << 2 << 3 << false;
}

void TstSyncPlan::massDeletionRule()
{
    QFETCH(int, deleting);
    QFETCH(int, synced);
    QFETCH(bool, mass);
    QCOMPARE(isMassDeletion(std::size_t(deleting), std::size_t(synced)), mass);
}

// Starts without a GUI application, so the test needs no display. The moc file is included below
// because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TstSyncPlan)
#include "tst_sync_plan.moc"
