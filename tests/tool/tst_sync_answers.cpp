// The reading of servers' multistatus answers: what is taken, and what is refused before any
// of it is used (a DTD and its entities above all).

#include "tools/report/failure.h"
#include "tools/sync/bulk.h"
#include "tools/sync/card.h"
#include "tools/sync/dav.h"
#include "tools/sync/http.h"
#include "tools/sync/server.h"

#include <QTest>

namespace dav = tool::sync::dav;
using B = QByteArray;

namespace {

// The XML declaration must be the very first thing in a document, so the builders below put it in
// front and the fragments never carry it.
const char *const Head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// Binds the prefix d to DAV:, which the fragments of response() use without declaring it; outside
// this wrapper they would not be well-formed.
B multistatus(const B &responses)
{
    return B(Head) + "<d:multistatus xmlns:d=\"DAV:\">" + responses + "</d:multistatus>";
}

// Both arguments go into the XML unescaped. The rows rely on that to place entities and character
// references in an href or ETag, and a quoted ETag must bring its own quotes.
B response(const B &href, const B &etag)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>" + etag +
           "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// One card of a bulk POST's answer, as Cyrus writes them: stored (with the ETag unquoted), or
// refused with its status and DAV:error; the UID in the CS namespace either way.
B stored(const B &href, const B &uid, const B &etag = "e1")
{
    // The default ETag e1 has no quotes, yet the rows below expect "e1" with them: the reader has
    // to add what the server left out.
    return "<D:response><D:href>" + href +
           "</D:href><D:propstat><D:status>HTTP/1.1 200 OK</D:status><D:prop><D:getetag>" + etag +
           "</D:getetag><CS:uid>" + uid + "</CS:uid></D:prop></D:propstat></D:response>";
}

B refusedCard(const B &uid)
{
    // The href is empty and the UID sits inside the error element, not in a prop, so the reader
    // must look for it in both places.
    return "<D:response><D:href/><D:status>HTTP/1.1 403 Forbidden</D:status><D:error>"
           "<C:valid-address-data/><D:responsedescription>Failed restriction checks"
           "</D:responsedescription><CS:uid>" +
           uid + "</CS:uid></D:error></D:response>";
}

B bulk(const B &responses)
{
    // Binds the three prefixes that stored() and refusedCard() use.
    return B(Head) +
           "<D:multistatus xmlns:D=\"DAV:\" xmlns:CS=\"http://calendarserver.org/ns/\" "
           "xmlns:C=\"urn:ietf:params:xml:ns:carddav\">" +
           responses + "</D:multistatus>";
}

} // namespace

class TstSyncAnswers : public QObject {
    Q_OBJECT

private slots:
    void parse_data()
    {
        // A row expects either a refusal or a number of entries. When `refused` is set, the
        // exception skips the comparison, so the 0 in the last column is a filler.
        QTest::addColumn<B>("xml");
        QTest::addColumn<B>("refused"); // a part of the error; empty: read
        QTest::addColumn<int>("entries");
        // The sync token stands beside the responses and is not counted: two entries, not three.
        QTest::newRow("two cards and a token")
            << multistatus(response("/b/1.vcf", "\"1\"") + response("/b/2.vcf", "\"2\"") +
                           "<d:sync-token>http://x/t/1</d:sync-token>")
            << B() << 2;
        // No responses is a valid answer and must not be taken for an error.
        QTest::newRow("empty multistatus") << multistatus({}) << B() << 0;
        // Expanded, the href would read /elsewhere/1.vcf. The document is otherwise in order, so
        // the DTD alone is what gets it refused.
        QTest::newRow("an internal entity")
            << B(Head) +
                   "<!DOCTYPE d:multistatus [<!ENTITY x \"/elsewhere/\">]>"
                   "<d:multistatus xmlns:d=\"DAV:\">" +
                   response("&x;1.vcf", "\"1\"") + "</d:multistatus>"
            << B("declares a DTD") << 0;
        // Each of b to g repeats the one before ten times, so one g stands for 1,000,000 copies of
        // a, and the ten in the ETag for 10,000,000. Refusing at the DTD avoids building that
        // text.
        QTest::newRow("one entity used many times, nested")
            << B(Head) +
                   "<!DOCTYPE m [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
                   "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                   "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                   "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                   "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
                   "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
                   "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]>"
                   "<d:multistatus xmlns:d=\"DAV:\">" +
                   response("/b/1.vcf", "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;") + "</d:multistatus>"
            << B("declares a DTD") << 0;
        // A parser that resolved this would put the contents of a local file into the href.
        QTest::newRow("an external entity")
            << B(Head) +
                   "<!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                   "<d:multistatus xmlns:d=\"DAV:\">" +
                   response("/b/&x;", "\"1\"") + "</d:multistatus>"
            << B("declares a DTD") << 0;
        // Declares no entity at all: the DTD is refused for being there, not for what it holds.
        QTest::newRow("a DTD with nothing in it")
            << B(Head) + "<!DOCTYPE d:multistatus><d:multistatus xmlns:d=\"DAV:\"/>"
            << B("declares a DTD") << 0;
        // With no DTD, an unknown entity is a plain XML error, hence the other message.
        QTest::newRow("an entity never declared")
            << multistatus(response("/b/&x;.vcf", "\"1\"")) << B("malformed XML") << 0;
        // The two last closing tags take 16 and 13 characters, so cutting 30 also removes the
        // final ">" of </d:propstat> and the text ends inside a tag.
        QTest::newRow("cut short")
            << multistatus(response("/b/1.vcf", "\"1\"")).chopped(30) << B("malformed XML") << 0;
        // Well-formed XML, so the parser accepts it and the check of the root element has to
        // refuse it.
        QTest::newRow("another root")
            << B(Head) + "<html><body>Moved</body></html>" << B("not a WebDAV multistatus") << 0;
        QTest::newRow("nothing") << B() << B("malformed XML") << 0;
        // A raw escape character is not allowed in XML 1.0. It could reach the terminal if the
        // error text quoted the input, so parse() also looks for it in the message.
        QTest::newRow("an error with an escape sequence")
            << B(Head) + "<d:multistatus xmlns:d=\"DAV:\">\x1b[2J<" << B("malformed XML") << 0;
    }
    void parse()
    {
        QFETCH(B, xml);
        QFETCH(B, refused);
        QFETCH(int, entries);
        try {
            // The second argument names the request, and every error must begin with it, as the
            // catch block checks.
            const dav::Multistatus ms = dav::parse(xml.toStdString(), "REPORT book");
            QVERIFY2(refused.isEmpty(), "read, though it should be refused");
            QCOMPARE(static_cast<int>(ms.entries.size()), entries);
        } catch (const tool::Failure &f) {
            // Asked first, so that a refusal nobody expected shows its own text.
            QVERIFY2(!refused.isEmpty(), f.text().c_str());
            QVERIFY2(B::fromStdString(f.text()).contains(refused), f.text().c_str());
            QVERIFY2(B::fromStdString(f.text()).startsWith("REPORT book: "), f.text().c_str());
            QVERIFY2(!B::fromStdString(f.text()).contains('\x1b'), f.text().c_str());
        }
    }

    // The answer to a bulk POST of the cards a, b and c to http://127.0.0.1:9/dav/book/
    // (one of its cards, /dav/book/synced.vcf, synced before): what became of each card, or
    // why the answer is refused before any of it is used.
    void bulkAnswer_data()
    {
        QTest::addColumn<B>("xml");
        QTest::addColumn<B>("refused"); // a part of the error; empty: read
        QTest::addColumn<B>("result");  // "uid status href etag" for each card
        // Holds the answers for a and b; most rows add a third one for c, and that one makes the
        // case.
        const B three = stored("/dav/book/1.vcf", "a") + stored("/dav/book/2.vcf", "b");
        // The refused card has neither href nor ETag, and the separators remain: "c 403" is
        // followed by two spaces.
        QTest::newRow("stored, stored, refused")
            << bulk(three + refusedCard("c")) << B()
            << B("a 200 /dav/book/1.vcf \"e1\"|b 200 /dav/book/2.vcf \"e1\"|c 403  ");
        // The answers come as c, a, b and are expected as a, b, c, so the result is sorted by UID.
        // Only the bare e1 gains quotes.
        QTest::newRow("in any order; quoted and weak ETags kept")
            << bulk(stored("/dav/book/3.vcf", "c", "W/\"w\"") + stored("/dav/book/1.vcf", "a") +
                    stored("/dav/book/2.vcf", "b", "\"q\""))
            << B()
            << B("a 200 /dav/book/1.vcf \"e1\"|b 200 /dav/book/2.vcf \"q\"|c 200 "
                 "/dav/book/3.vcf W/\"w\"");
        // The href is returned as the server wrote it, not shortened to its path.
        QTest::newRow("an absolute URL inside the book")
            << bulk(three + stored("http://127.0.0.1:9/dav/book/3.vcf", "c")) << B()
            << B("a 200 /dav/book/1.vcf \"e1\"|b 200 /dav/book/2.vcf \"e1\"|c 200 "
                 "http://127.0.0.1:9/dav/book/3.vcf \"e1\"");
        // The raw text does begin with /dav/book/, so the dot segments must be resolved before the
        // comparison; the message shows the resolved path.
        QTest::newRow("a card outside the book")
            << bulk(three + stored("/dav/book/../other/3.vcf", "c"))
            << B("outside the address book (/dav/other/3.vcf)") << B();
        // Same host but port 10 where the book has port 9: the port is part of what makes the
        // server.
        QTest::newRow("a card on another server")
            << bulk(three + stored("http://127.0.0.1:10/dav/book/3.vcf", "c"))
            << B("names another server") << B();
        QTest::newRow("the book itself as a card")
            << bulk(three + stored("/dav/book/", "c")) << B("it is the address book itself") << B();
        // %31 is the character 1, so this is /dav/book/1.vcf again, the href of card a. The
        // comparison has to be made on decoded paths.
        QTest::newRow("one href for two cards")
            << bulk(three + stored("/dav/book/%31.vcf", "c")) << B("for two cards") << B();
        // This href is in the list of known ones that bulkAnswer() passes, so a new card may not
        // claim it.
        QTest::newRow("the href of a card synced before")
            << bulk(three + stored("/dav/book/synced.vcf", "c")) << B("for two cards") << B();
        // All three cards are answered here, so the count of answers is not what is wrong; the
        // extra UID is.
        QTest::newRow("a UID not sent")
            << bulk(three + refusedCard("c") + refusedCard("d"))
            << B("answers for the UID \"d\", which was not sent") << B();
        // Card a is both stored and refused, and neither answer can be preferred.
        QTest::newRow("a UID answered twice") << bulk(three + refusedCard("c") + refusedCard("a"))
                                              << B("answers twice for the UID") << B();
        QTest::newRow("an answer without a UID")
            << bulk(three + "<D:response><D:href>/dav/book/3.vcf</D:href><D:status>HTTP/1.1 "
                            "201 Created</D:status></D:response>")
            << B("an answer names no UID") << B();
        // A card without an answer has an unknown fate, so the whole answer is refused and the two
        // good ones are not used either.
        QTest::newRow("fewer answers than cards")
            << bulk(three) << B("it answers for 2 of the 3 cards sent") << B();
        QTest::newRow("no answers") << bulk({}) << B("it answers for 0 of the 3 cards sent") << B();
        // The character references are valid XML and turn into a real CR and LF only in the parsed
        // text, so the check must come after parsing. With them, the ETag could not be put on one
        // header line.
        QTest::newRow("an ETag with a line break")
            << bulk(three + stored("/dav/book/3.vcf", "c", "x&#13;&#10;X-Injected: 1"))
            << B("holds control characters") << B();
        QTest::newRow("no multistatus")
            << B("<html>Created</html>") << B("not a WebDAV multistatus") << B();
    }
    void bulkAnswer()
    {
        QFETCH(B, xml);
        QFETCH(B, refused);
        QFETCH(B, result);
        // The Server supplies the base URL against which the hrefs are judged: its host, port and
        // path decide what lies inside the book.
        tool::sync::Http http({});
        const tool::sync::Server server(http, "http://127.0.0.1:9/dav/book/");
        try {
            const auto answers = tool::sync::readBulkAnswer(
                server, xml.toStdString(), {"a", "b", "c"}, {"/dav/book/synced.vcf"}, "POST book");
            QVERIFY2(refused.isEmpty(), "read, though it should be refused");
            QByteArrayList got;
            // Each card becomes one string and the strings are joined with "|", so a single
            // comparison covers order, status, href and ETag.
            for (const auto &[uid, i] : answers)
                got << B::fromStdString(uid + " " + std::to_string(i.status) + " " + i.href + " " +
                                        i.etag);
            QCOMPARE(got.join('|'), result);
        } catch (const tool::Failure &f) {
            QVERIFY2(!refused.isEmpty(), f.text().c_str());
            QVERIFY2(B::fromStdString(f.text()).contains(refused), f.text().c_str());
            QVERIFY2(B::fromStdString(f.text()).startsWith("POST book: "), f.text().c_str());
        }
    }

    // What an ETag or token holds comes back as it was written: the checks of control
    // characters are the server's (tools/sync/server.cpp), on the whole text.
    void textsKept()
    {
        // The line breaks are written as references because an XML parser turns a literal CR LF
        // into a single LF, and the CR would be lost before the comparison.
        const dav::Multistatus ms =
            dav::parse(multistatus(response("/b/1.vcf", "\"a&#13;&#10;X-Injected: 1\"") +
                                   "<d:sync-token>t&#10;1</d:sync-token>")
                           .toStdString(),
                       "REPORT book");
        QCOMPARE(ms.entries.size(), std::size_t(1));
        // Properties are looked up by namespace in braces and then the name, so the prefix a
        // server chose does not matter.
        QCOMPARE(B::fromStdString(ms.entries[0].props.at("{DAV:}getetag").text),
                 B("\"a\r\nX-Injected: 1\""));
        QCOMPARE(B::fromStdString(ms.syncToken), B("t\n1"));
    }

    // A value continued over many lines (quoted-printable soft line breaks, or folding) is
    // read whole, as one line.
    void longValues_data()
    {
        QTest::addColumn<B>("head");
        QTest::addColumn<B>("piece"); // "ab" and what continues the line
        QTest::addColumn<int>("pieces");
        // The head ends at the colon, so the first piece begins the value of NOTE.
        const B qp("VERSION:2.1\r\nNOTE;ENCODING=QUOTED-PRINTABLE:");
        QTest::newRow("one soft break") << qp << B("ab=\r\n") << 1;
        // About 2 MB in one value: a reader that recursed for each continued line, or copied the
        // whole value each time, would overflow the stack or take far too long.
        QTest::newRow("400,000 soft breaks") << qp << B("ab=\r\n") << 400000;
        QTest::newRow("100,000 folds") << B("VERSION:4.0\r\nNOTE:") << B("ab\r\n ") << 100000;
    }
    void longValues()
    {
        QFETCH(B, head);
        QFETCH(B, piece);
        QFETCH(int, pieces);
        std::string card = "BEGIN:VCARD\r\nFN:Ann\r\n" + head.toStdString();
        for (int i = 0; i < pieces; ++i)
            card += piece.toStdString();
        // The c ends the value on a line that is not continued; after the last soft break or fold
        // something has to follow.
        card += "c\r\nEND:VCARD\r\n";
        const tool::Record r = tool::sync::card::texts(card, "card");
        QCOMPARE(r.txt[0], std::string("Ann"));
        // Each piece leaves its two letters and the c adds one: 1 piece gives "abc", 3 characters,
        // and 400,000 give 800,001. A break or fold space left in the value would make it longer,
        // a lost piece shorter.
        QCOMPARE(r.txt[4].size(), std::size_t(2) * static_cast<std::size_t>(pieces) + 1);
    }
};

QTEST_GUILESS_MAIN(TstSyncAnswers)
#include "tst_sync_answers.moc"
