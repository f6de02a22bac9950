// The reading of servers' multistatus answers: what is taken, and what is refused before any
// of it is used (a DTD and its entities above all).

#include "tools/report/failure.h"
#include "tools/sync/card.h"
#include "tools/sync/dav.h"

#include <QTest>

namespace dav = tool::sync::dav;
using B = QByteArray;

namespace {

const char *const Head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

B multistatus(const B &responses)
{
    return B(Head) + "<d:multistatus xmlns:d=\"DAV:\">" + responses + "</d:multistatus>";
}

B response(const B &href, const B &etag)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>" + etag +
           "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

} // namespace

class TstSyncAnswers : public QObject {
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<B>("xml");
        QTest::addColumn<B>("refused"); // a part of the error; empty: read
        QTest::addColumn<int>("entries");
        QTest::newRow("two cards and a token")
            << multistatus(response("/b/1.vcf", "\"1\"") + response("/b/2.vcf", "\"2\"") +
                           "<d:sync-token>http://x/t/1</d:sync-token>")
            << B() << 2;
        QTest::newRow("empty multistatus") << multistatus({}) << B() << 0;
        QTest::newRow("an internal entity")
            << B(Head) +
                   "<!DOCTYPE d:multistatus [<!ENTITY x \"/elsewhere/\">]>"
                   "<d:multistatus xmlns:d=\"DAV:\">" +
                   response("&x;1.vcf", "\"1\"") + "</d:multistatus>"
            << B("declares a DTD") << 0;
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
        QTest::newRow("an external entity")
            << B(Head) +
                   "<!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                   "<d:multistatus xmlns:d=\"DAV:\">" +
                   response("/b/&x;", "\"1\"") + "</d:multistatus>"
            << B("declares a DTD") << 0;
        QTest::newRow("a DTD with nothing in it")
            << B(Head) + "<!DOCTYPE d:multistatus><d:multistatus xmlns:d=\"DAV:\"/>"
            << B("declares a DTD") << 0;
        QTest::newRow("an entity never declared")
            << multistatus(response("/b/&x;.vcf", "\"1\"")) << B("malformed XML") << 0;
        QTest::newRow("cut short")
            << multistatus(response("/b/1.vcf", "\"1\"")).chopped(30) << B("malformed XML") << 0;
        QTest::newRow("another root")
            << B(Head) + "<html><body>Moved</body></html>" << B("not a WebDAV multistatus") << 0;
        QTest::newRow("nothing") << B() << B("malformed XML") << 0;
        QTest::newRow("an error with an escape sequence")
            << B(Head) + "<d:multistatus xmlns:d=\"DAV:\">\x1b[2J<" << B("malformed XML") << 0;
    }
    void parse()
    {
        QFETCH(B, xml);
        QFETCH(B, refused);
        QFETCH(int, entries);
        try {
            const dav::Multistatus ms = dav::parse(xml.toStdString(), "REPORT book");
            QVERIFY2(refused.isEmpty(), "read, though it should be refused");
            QCOMPARE(static_cast<int>(ms.entries.size()), entries);
        } catch (const tool::Failure &f) {
            QVERIFY2(!refused.isEmpty(), f.text().c_str());
            QVERIFY2(B::fromStdString(f.text()).contains(refused), f.text().c_str());
            QVERIFY2(B::fromStdString(f.text()).startsWith("REPORT book: "), f.text().c_str());
            QVERIFY2(!B::fromStdString(f.text()).contains('\x1b'), f.text().c_str());
        }
    }

    // What an ETag or token holds comes back as it was written: the checks of control
    // characters are the server's (tools/sync/server.cpp), on the whole text.
    void textsKept()
    {
        const dav::Multistatus ms =
            dav::parse(multistatus(response("/b/1.vcf", "\"a&#13;&#10;X-Injected: 1\"") +
                                   "<d:sync-token>t&#10;1</d:sync-token>")
                           .toStdString(),
                       "REPORT book");
        QCOMPARE(ms.entries.size(), std::size_t(1));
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
        const B qp("VERSION:2.1\r\nNOTE;ENCODING=QUOTED-PRINTABLE:");
        QTest::newRow("one soft break") << qp << B("ab=\r\n") << 1;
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
        card += "c\r\nEND:VCARD\r\n";
        const tool::Record r = tool::sync::card::texts(card, "card");
        QCOMPARE(r.txt[0], std::string("Ann"));
        QCOMPARE(r.txt[4].size(), std::size_t(2) * static_cast<std::size_t>(pieces) + 1);
    }
};

QTEST_GUILESS_MAIN(TstSyncAnswers)
#include "tst_sync_answers.moc"
