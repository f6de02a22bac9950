// The sync's URL type: parsing, normalising, joining hrefs, origins, the loopback rule and
// which moves discovery may follow.

#include "tools/sync/http.h"
#include "tools/sync/url.h"

#include <QTest>

using tool::sync::escapedForTerminal;
using tool::sync::Url;

namespace {

using B = QByteArray;

// The columns hold QByteArray and QCOMPARE wants the same type on both sides, so results are
// converted before they are compared.
QByteArray q(const std::string &s)
{
    return QByteArray::fromStdString(s);
}

} // namespace

// The slots come in pairs: the one ending in _data fills a table, and Qt Test then runs its
// partner once per row. An expected text left empty in parse and join means that the URL must be
// refused.
class TstSyncUrl : public QObject {
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected"); // empty: refused
        QTest::addColumn<QByteArray>("origin");
        // The origin always spells out the port, here 443, while the normal text leaves a default
        // port away. Two ways of writing the same server therefore give equal origins.
        QTest::newRow("plain") << B("https://dav.example.org/a/b/")
                               << B("https://dav.example.org/a/b/")
                               << B("https://dav.example.org:443");
        QTest::newRow("no path") << B("http://127.0.0.1:5232") << B("http://127.0.0.1:5232/")
                                 << B("http://127.0.0.1:5232");
        QTest::newRow("host in capitals, default port written")
            << B("HTTPS://DAV.Example.ORG:443/x") << B("https://dav.example.org/x")
            << B("https://dav.example.org:443");
        QTest::newRow("dot segments")
            << B("https://h/a/./b/../c/") << B("https://h/a/c/") << B("https://h:443");
        QTest::newRow("dots above the root stay at it")
            << B("https://h/../../etc") << B("https://h/etc") << B("https://h:443");
        // Escapes have to be decoded before dot segments are removed: %2E%2E becomes "..", which
        // takes "book" away. In the other order a ".." would be left in the result.
        QTest::newRow("escaped dots are dots")
            << B("https://h/book/%2E%2E/other/") << B("https://h/other/") << B("https://h:443");
        // %7E and %41 are unreserved and become "~" and "A". The escaped slash and colon stay
        // escaped, with capital digits only, because a decoded slash would split one segment into
        // two.
        QTest::newRow("escaped unreserved decoded, others upper case")
            << B("https://h/%7Eann/%41b%2fc%3a") << B("https://h/~ann/Ab%2Fc%3A")
            << B("https://h:443");
        QTest::newRow("query kept, fragment dropped")
            << B("https://h/a?x=1#top") << B("https://h/a?x=1") << B("https://h:443");
        // The colons within the brackets belong to the address, and only the one after them starts
        // the port.
        QTest::newRow("IPv6") << B("http://[::1]:8080/b/") << B("http://[::1]:8080/b/")
                              << B("http://[::1]:8080");
        QTest::newRow("other scheme") << B("ftp://h/a") << B("") << B("");
        QTest::newRow("no scheme") << B("dav.example.org/a") << B("") << B("");
        QTest::newRow("no host") << B("https:///a") << B("") << B("");
        // A line break that got through could end the request line and start a header of its own.
        QTest::newRow("control character") << B("https://h/a\r\nX-Evil: 1") << B("") << B("");
    }
    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, origin);
        const auto u = Url::parse(text.toStdString());
        QCOMPARE(u.has_value(), !expected.isEmpty());
        // A refused URL has nothing more to compare, and reading through the empty optional below
        // would be undefined.
        if (!u)
            return;
        QCOMPARE(q(u->text()), expected);
        QCOMPARE(q(u->origin()), origin);
    }

    // Strictly inside means the same origin and a path that goes on after the book's closing
    // slash. The book itself and anything beside or above it are outside.
    void join_data()
    {
        QTest::addColumn<QByteArray>("href");
        QTest::addColumn<QByteArray>("expected"); // empty: refused
        QTest::addColumn<bool>("inside");         // strictly inside https://h/dav/book/
        const QByteArray book("https://h/dav/book/");
        QTest::newRow("absolute path")
            << B("/dav/book/a.vcf") << B("https://h/dav/book/a.vcf") << true;
        QTest::newRow("relative") << B("a.vcf") << B("https://h/dav/book/a.vcf") << true;
        QTest::newRow("absolute URL, same origin")
            << B("https://h:443/dav/book/a.vcf") << B("https://h/dav/book/a.vcf") << true;
        QTest::newRow("escaped name")
            << B("/dav/book/%61%20b.vcf") << B("https://h/dav/book/a%20b.vcf") << true;
        QTest::newRow("deeper") << B("/dav/book/sub/a.vcf") << B("https://h/dav/book/sub/a.vcf")
                                << true;
        QTest::newRow("dot dot") << B("/dav/book/../other/a.vcf") << B("https://h/dav/other/a.vcf")
                                 << false;
        // Two escaped ".." remove "book" and "dav" in turn, which leaves /x.
        QTest::newRow("escaped dot dot")
            << B("/dav/book/%2E%2E/%2e%2e/x") << B("https://h/x") << false;
        QTest::newRow("relative dot dot") << B("../a.vcf") << B("https://h/dav/a.vcf") << false;
        QTest::newRow("book without its slash")
            << B("/dav/book") << B("https://h/dav/book") << false;
        // "/dav/bookish" begins with "/dav/book", so a comparison that leaves out the closing
        // slash would take it for part of the book.
        QTest::newRow("a sibling with the book's name as prefix")
            << B("/dav/bookish/a.vcf") << B("https://h/dav/bookish/a.vcf") << false;
        QTest::newRow("empty href is the book") << B("") << book << false;
        QTest::newRow("the book itself") << B("/dav/book/") << book << false;
        // Only the scheme comes from the base. The host is the href's own, so the same path is
        // still outside.
        QTest::newRow("scheme-relative") << B("//elsewhere.example/dav/book/a.vcf")
                                         << B("https://elsewhere.example/dav/book/a.vcf") << false;
        QTest::newRow("other port")
            << B("https://h:8443/dav/book/a.vcf") << B("https://h:8443/dav/book/a.vcf") << false;
        QTest::newRow("plain http")
            << B("http://h/dav/book/a.vcf") << B("http://h/dav/book/a.vcf") << false;
        // The slashes stay escaped, so the text does begin with the book's path. A server that
        // decodes them would read /dav/book/x/../../../y, which is /y, and so the href must not
        // count as inside.
        QTest::newRow("escaped slash")
            << B("/dav/book/x%2F..%2F..%2Fy") << B("https://h/dav/book/x%2F..%2F..%2Fy") << false;
        QTest::newRow("other scheme") << B("file:///etc/passwd") << B("") << false;
        QTest::newRow("javascript") << B("javascript:alert(1)") << B("") << false;
        QTest::newRow("CR LF") << B("/dav/book/a.vcf\r\nX: y") << B("") << false;
    }
    void join()
    {
        QFETCH(QByteArray, href);
        QFETCH(QByteArray, expected);
        QFETCH(bool, inside);
        const Url book = *Url::parse("https://h/dav/book/");
        const auto u = book.join(href.toStdString());
        QCOMPARE(u.has_value(), !expected.isEmpty());
        // The text form for callers that keep URLs as text agrees.
        QCOMPARE(q(tool::sync::resolve("https://h/dav/book/", href.toStdString())), expected);
        if (!u)
            return;
        QCOMPARE(q(u->text()), expected);
        QCOMPARE(u->isStrictlyInside(book), inside);
    }

    // Loopback is judged on the whole host: an IPv4 address beginning with 127, the address ::1 or
    // exactly the name localhost. Rows that merely resemble one of these expect false.
    void loopback_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("127.0.0.1") << B("http://127.0.0.1:5232/") << true;
        QTest::newRow("127.255.0.9") << B("http://127.255.0.9/") << true;
        QTest::newRow("::1") << B("http://[::1]/") << true;
        QTest::newRow("localhost") << B("http://localhost:8080/") << true;
        QTest::newRow("LOCALHOST") << B("http://LOCALHOST/") << true;
        // A host name and not an address, despite its first characters, so it may resolve to any
        // machine.
        QTest::newRow("a name beginning with 127.") << B("http://127.example.invalid/") << false;
        QTest::newRow("a name beginning with localhost.")
            << B("http://localhost.example.org/") << false;
        QTest::newRow("localhost with a dot") << B("http://localhost./") << false;
        QTest::newRow("a name ending in localhost") << B("http://evil-localhost/") << false;
        QTest::newRow("128.0.0.1") << B("http://128.0.0.1/") << false;
        QTest::newRow("IPv4 in IPv6") << B("http://[::ffff:127.0.0.1]/") << false;
        QTest::newRow("another IPv6") << B("http://[2001:db8::1]/") << false;
        QTest::newRow("documentation address") << B("http://192.0.2.1/") << false;
    }
    void loopback()
    {
        QFETCH(QByteArray, url);
        QFETCH(bool, loopback);
        // Dereferenced without a check, so a row here must hold a URL that parses.
        QCOMPARE(Url::parse(url.toStdString())->isLoopback(), loopback);
    }

    // Followed are moves within one origin, from https to https and from loopback to loopback. The
    // first row shows that plain http to a remote host is enough as long as the origin stays the
    // same.
    void moves_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<bool>("followed");
        QTest::newRow("same origin") << B("http://192.0.2.1/a") << B("http://192.0.2.1/b") << true;
        QTest::newRow("https to https elsewhere")
            << B("https://a.example/") << B("https://b.example/dav/") << true;
        QTest::newRow("https to plain http elsewhere")
            << B("https://a.example/") << B("http://b.example/dav/") << false;
        QTest::newRow("https to plain http on the same host")
            << B("https://a.example/") << B("http://a.example/dav/") << false;
        // Refused although the target is encrypted: the answer naming it came over plain http and
        // could have been altered on the way.
        QTest::newRow("plain http to https elsewhere")
            << B("http://192.0.2.1/") << B("https://b.example/") << false;
        // Another port is another origin, so it is the loopback rule that lets this one through.
        QTest::newRow("loopback to loopback")
            << B("http://127.0.0.1:1/") << B("http://127.0.0.1:2/") << true;
        QTest::newRow("loopback to a host that looks local")
            << B("http://127.0.0.1:1/") << B("http://127.example.invalid/") << false;
        QTest::newRow("a remote host to loopback")
            << B("https://a.example/") << B("http://127.0.0.1/") << false;
    }
    void moves()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(bool, followed);
        // The result is the reason for refusing, and an empty one means the move may be followed.
        // It also serves as the message when a row fails.
        const std::string why =
            Url::refusedMove(*Url::parse(from.toStdString()), *Url::parse(to.toStdString()));
        QVERIFY2(why.empty() == followed, why.c_str());
    }

    void shownUrl_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("user and password") << B("https://ann:pw@h/book/") << B("https://h/book/");
        // Url::parse refuses this scheme, yet the password has to go from what is shown as well,
        // so displayUrl can't rely on parsing alone.
        QTest::newRow("no http(s) URL") << B("ftp://ann:pw@h/x") << B("ftp://h/x");
        QTest::newRow("escape sequence in it")
            << B("https://h/a\x1b[2J.vcf") << B("https://h/a%1B[2J.vcf");
    }
    void shownUrl()
    {
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, shown);
        QCOMPARE(q(tool::sync::displayUrl(url.toStdString())), shown);
    }

    void escaped_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("plain") << B("Ann Example") << B("Ann Example");
        // The ESC byte becomes four visible characters, and the rest of the sequence stays as
        // plain text that a terminal no longer acts on.
        QTest::newRow("escape sequence") << B("A\x1b[2Jnn") << B("A\\x1B[2Jnn");
        QTest::newRow("CR LF and DEL") << B("a\r\nb\x7f") << B("a\\x0D\\x0Ab\\x7F");
        // The literal is split because "\x9b2J" in one piece would take the 2 as a further hex
        // digit. The bytes C2 9B are one character, U+009B, and are shown as one escape.
        QTest::newRow("C1 CSI in UTF-8") << QByteArray("a\xc2\x9b"
                                                       "2J")
                                         << B("a\\u009B2J");
        // The sign © is C2 A9 and begins with the same byte as the control character above, so the
        // first byte alone can't decide what is escaped.
        QTest::newRow("other UTF-8 kept") << QByteArray("Jürgen ©") << QByteArray("Jürgen ©");
    }
    void escaped()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, shown);
        QCOMPARE(q(escapedForTerminal(text.toStdString())), shown);
    }
};

QTEST_GUILESS_MAIN(TstSyncUrl)
#include "tst_sync_url.moc"
