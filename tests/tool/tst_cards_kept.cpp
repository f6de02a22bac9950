// The cards the sync writes and reads, in-process: the N it gives every card, the parameter
// escapes it reads in any vCard version, and the server's reason in the message of a refusal.

#include "tools/formats/vcard.h"
#include "tools/sync/card.h"
#include "tools/sync/dav.h"
#include "tools/sync/server.h"

#include <QTest>

using namespace tool;

namespace {

// Fills name, phone and address; e-mail and note stay as a fresh Record has them. No string can be
// built from a null pointer, so it is turned into an empty text first.
Record record(const char *name, const char *phone = nullptr, const char *address = nullptr)
{
    Record r;
    r.set(0, name ? name : "");
    r.set(1, phone ? phone : "");
    r.set(3, address ? address : "");
    return r;
}

// The N lines of a card, unfolded.
QByteArrayList nLines(const std::string &card)
{
    // Folds are undone before the split, or a long N would be cut in two and only its first part
    // returned. Only CR LF and a space counts as a fold here.
    QByteArrayList out;
    for (QByteArray line : QByteArray::fromStdString(card).replace("\r\n ", "").split('\n')) {
        line = line.trimmed();
        // Upper case serves the comparison alone; the line goes out in the letters the card has.
        const QByteArray head = line.left(line.indexOf(':')).toUpper();
        // Four shapes of the property name: "N", "N;X-P=1", "item2.N" and "item2.N;X-P=1". NOTE
        // and NICKNAME do not match, since N must be followed by a semicolon or by nothing.
        if (head == "N" || head.startsWith("N;") || head.endsWith(".N") || head.contains(".N;"))
            out << line;
    }
    return out;
}

} // namespace

// Qt Test calls each slot ending in _data first and then runs its partner once for every row.
// QFETCH finds a column by its name and type, so both must stay the same in the two slots.
class TstCardsKept : public QObject {
    Q_OBJECT

private slots:
    void nameParts_data()
    {
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("given");
        // Without a comma the last word is the family name and all words before it are the given
        // name.
        QTest::newRow("two words") << "Ann Smith"
                                   << "Smith"
                                   << "Ann";
        QTest::newRow("middle name") << "Ann Marie Smith"
                                     << "Smith"
                                     << "Ann Marie";
        // A particle draws the family name forward: it begins at "van", not at the last word.
        QTest::newRow("particle") << "Ludwig van Beethoven"
                                  << "van Beethoven"
                                  << "Ludwig";
        // With several particles the family name begins at the first of them.
        QTest::newRow("two particles") << "Vincent van der Berg"
                                       << "van der Berg"
                                       << "Vincent";
        // Particles are known in capitals too, and keep the spelling they came in.
        QTest::newRow("capital particle") << "Robert De Niro"
                                          << "De Niro"
                                          << "Robert";
        // The first word stays the given name even when it looks like a particle; otherwise "Van
        // Morrison" would have no given name at all.
        QTest::newRow("first word is never") << "Van Morrison"
                                             << "Morrison"
                                             << "Van";
        // A comma settles the split: family name before it, given name behind it, with no look at
        // the words.
        QTest::newRow("comma form") << "Smith, Ann"
                                    << "Smith"
                                    << "Ann";
        QTest::newRow("comma form, particle") << "van Beethoven, Ludwig"
                                              << "van Beethoven"
                                              << "Ludwig";
        // A single word counts as the family name, and the given name stays empty.
        QTest::newRow("one word") << "Madonna"
                                  << "Madonna"
                                  << "";
        // Blanks and line breaks at the ends are dropped, and a run of them between words parts
        // them like one space.
        QTest::newRow("spaces and a line break") << "  Ann \r\n Smith "
                                                 << "Smith"
                                                 << "Ann";
        // With nothing behind it the comma does not part the name. The text is then a single word
        // and keeps its comma in the family name.
        QTest::newRow("a comma alone") << "Smith,"
                                       << "Smith,"
                                       << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }
    void nameParts()
    {
        QFETCH(QString, full);
        QFETCH(QString, family);
        QFETCH(QString, given);
        const vcard::NameParts parts = vcard::nameParts(full.toStdString());
        QCOMPARE(QString::fromStdString(parts.family), family);
        QCOMPARE(QString::fromStdString(parts.given), given);
    }

    // Every card the sync writes has an N: the new ones from the name, patched ones keep the
    // card's own while the name stays and get one anew when it changes; one is added to a
    // card without.
    void nameInEveryCard_data()
    {
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArrayList>("expected");
        // This N carries a group, a parameter, a middle name and a title, none of which can be had
        // from FN. They show whether the line was kept or written anew.
        const QByteArray phone30 = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:p\r\nFN:Ann Smith\r\n"
                                   "item2.N;X-P=1:Smith;Ann;Q.;Dr.;\r\nTEL:1\r\nEND:VCARD\r\n";
        const QByteArray tool40 = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:t\r\nFN:Ann Smith\r\n"
                                  "TEL;VALUE=text:1\r\nEND:VCARD\r\n";
        QTest::newRow("new card") << QByteArray() << "Ludwig van Beethoven"
                                  << QByteArrayList{"N:van Beethoven;Ludwig;;;"};
        // Even without a name the N is there, with its five parts empty.
        QTest::newRow("new card, Null name")
            << QByteArray() << QString() << QByteArrayList{"N:;;;;"};
        // Only the phone differs, so Q. and Dr. must survive.
        QTest::newRow("name kept, its N kept")
            << phone30 << "Ann Smith" << QByteArrayList{"item2.N;X-P=1:Smith;Ann;Q.;Dr.;"};
        // The group and the parameter stay with the line, but all five parts come from the new
        // name; Q. and Dr. belonged to the old one and go.
        QTest::newRow("name changed, N anew in its place")
            << phone30 << "Smith, Anna" << QByteArrayList{"item2.N;X-P=1:Smith;Anna;;;"};
        // The name is unchanged here, and the missing N is added all the same.
        QTest::newRow("card without N")
            << tool40 << "Ann Smith" << QByteArrayList{"N:Smith;Ann;;;"};
        QTest::newRow("card without N, name changed")
            << tool40 << "Ann Jones" << QByteArrayList{"N:Jones;Ann;;;"};
        QTest::newRow("card with an empty N, no name")
            << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nTEL:1\r\nEND:VCARD\r\n")
            << QString() << QByteArrayList{"N:;;;;"};
        // The empty N is filled where it stands; a second N beside it would make the list two
        // lines long and fail.
        QTest::newRow("card with an empty N, a name given")
            << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nTEL:1\r\nEND:VCARD\r\n")
            << "Ann Smith" << QByteArrayList{"N:Smith;Ann;;;"};
        // A card cut short: its last line has no line end, and the N must not run on from it.
        QTest::newRow("card cut short after a line without its end")
            << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Smith\r\nTEL:1\r\nX-A:b")
            << "Ann Smith" << QByteArrayList{"N:Smith;Ann;;;"};
    }
    void nameInEveryCard()
    {
        QFETCH(QByteArray, card);
        QFETCH(QString, name);
        QFETCH(QByteArrayList, expected);
        // The phone changed too, so that a card without N is patched for that alone.
        const QByteArray utf8 = name.toUtf8();
        // The null pointer is chosen by isNull, as a Null QString and an empty one give the same
        // bytes in UTF-8.
        const Record r = record(name.isNull() ? nullptr : utf8.constData(), "2");
        // An empty card column is the row's sign for a new card, which is made from the record
        // alone; any other card is patched.
        const std::string out = card.isEmpty()
                                    ? sync::card::make(r, "zorvek-1")
                                    : sync::card::patch(card.toStdString(), r, "card.vcf");
        // The whole list is compared, so a card with two N lines fails as well as one with none.
        QCOMPARE(nLines(out), expected);
        const Record back = sync::card::texts(out, "card.vcf");
        // The card must also read back as the record it was written from, which catches a correct
        // N beside a wrong FN or phone.
        QVERIFY(sync::card::sameTexts(back, r));
        // Patched again with what it shows, the card stays as it is.
        if (!card.isEmpty())
            QCOMPARE(sync::card::patch(out, r, "card.vcf"), out);
    }

    // Address labels given as a parameter: RFC 6868's escapes are read in every version (a
    // server that stores 3.0 keeps a 4.0 card's LABEL parameter as it came).
    void labelParameter_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QByteArray>("adr");
        QTest::addColumn<QString>("address");
        for (const char *version : {"3.0", "4.0"}) {
            // The version goes into the row name, so that the rows of both rounds can be told
            // apart in the results.
            const QByteArray v = QByteArray(" ") + version;
            // "^n" becomes a line feed. The street part of the same ADR is "x", which must not
            // show up: the label takes the place of the parts.
            QTest::newRow(("line break" + v).constData())
                << QByteArray(version)
                << QByteArray("ADR;LABEL=\"Park Avenue 124^nYork YO1 1XY\":;;x;;;;")
                << "Park Avenue 124\nYork YO1 1XY";
            // The escape also counts outside quotes and with a capital N.
            QTest::newRow(("unquoted, upper case N" + v).constData())
                << QByteArray(version) << QByteArray("ADR;LABEL=Park Avenue 124^NYork:;;x;;;;")
                << "Park Avenue 124\nYork";
            // "^^" gives one caret and "^'" a double quote, which could not stand inside a quoted
            // parameter. "^x" is no escape and stays whole.
            QTest::newRow(("caret and quote" + v).constData())
                << QByteArray(version) << QByteArray("ADR;LABEL=\"a^^b ^'c^' d^x\":;;x;;;;")
                << "a^b \"c\" d^x";
            // On the card itself this is a\nb\\c, with the backslashes as written here: the first
            // pair gives a line feed, the second a single backslash.
            QTest::newRow(("backslash escapes" + v).constData())
                << QByteArray(version) << QByteArray("ADR;LABEL=\"a\\nb\\\\c\":;;x;;;;")
                << "a\nb\\c";
        }
    }
    void labelParameter()
    {
        QFETCH(QByteArray, version);
        QFETCH(QByteArray, adr);
        QFETCH(QString, address);
        const QByteArray card = "BEGIN:VCARD\r\nVERSION:" + version + "\r\nFN:A\r\nN:A;;;;\r\n" +
                                adr + "\r\nEND:VCARD\r\n";
        const Record r = sync::card::texts(card.toStdString(), "card.vcf");
        QCOMPARE(QString::fromStdString(r.txt[3]), address);
    }

    void errorReason_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        // The reason is the element's name without its prefix, a colon, and the server's own
        // description.
        QTest::newRow("precondition and description")
            << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:error xmlns:D=\"DAV:\" "
                          "xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><C:valid-address-data/>"
                          "<D:responsedescription>Failed restriction checks"
                          "</D:responsedescription></D:error>")
            << "valid-address-data: Failed restriction checks";
        // Here the namespace is set without a prefix, and the name is found just the same. The
        // path inside the element is not part of the reason.
        QTest::newRow("precondition alone")
            << QByteArray("<error xmlns=\"DAV:\"><no-uid-conflict xmlns=\"urn:ietf:params:xml:"
                          "ns:carddav\"><href>/b/x.vcf</href></no-uid-conflict></error>")
            << "no-uid-conflict";
        // Blank lines at the start are passed over, and what follows the first line with text is
        // dropped.
        QTest::newRow("plain text, first line")
            << QByteArray("\n  \nQuota exceeded\nsecond line\n") << "Quota exceeded";
        // Of an HTML page only the title is used.
        QTest::newRow("a page")
            << QByteArray("<html><head><title>403 Forbidden</title></head>\n<body>x</body>")
            << "403 Forbidden";
        // Only the control characters themselves go; the printable rest of the escape sequence,
        // "[31m", stays in the text.
        QTest::newRow("control characters left out")
            << QByteArray("bad\x1b[31m red\x07") << "bad[31m red";
        // 300 letters are cut to 200 and three dots are added, which makes 203.
        QTest::newRow("long") << QByteArray(300, 'x')
                              << QString(200, QLatin1Char('x')) + QStringLiteral("...");
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("empty DAV:error") << QByteArray("<error xmlns=\"DAV:\"/>") << QString();
    }
    void errorReason()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        // For Qt a Null QString equals an empty one, so the rows that expect QString() ask only
        // for an empty reason.
        QCOMPARE(QString::fromStdString(sync::dav::errorReason(body.toStdString())), reason);
    }

    void refusalMessages_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        const QByteArray cyrus = "<D:error xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:"
                                 "carddav\"><C:valid-address-data/><D:responsedescription>"
                                 "Failed restriction checks</D:responsedescription></D:error>";
        // The message is put together from the request, the sentence for the status, its number
        // and, behind a semicolon, the reason read from the body.
        QTest::newRow("403") << 403 << cyrus
                             << "PUT x: the server forbids this (403); the server says: "
                                "valid-address-data: Failed restriction checks";
        // With no reason the message ends at the number, with no "the server says" left hanging.
        QTest::newRow("403 without a body")
            << 403 << QByteArray() << "PUT x: the server forbids this (403)";
        QTest::newRow("409") << 409 << QByteArray("UID already in use\n")
                             << "PUT x: the server refuses this as in conflict with what it "
                                "holds (409); the server says: UID already in use";
        // A body is there, but its error element is empty, so it adds nothing to the message.
        QTest::newRow("412") << 412 << QByteArray("<error xmlns=\"DAV:\"/>")
                             << "PUT x: the card was changed by someone else meanwhile (412)";
    }
    void refusalMessages()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // The response is filled in by hand, so the wording is tested without any server.
        sync::Response r;
        r.status = status;
        r.body = body.toStdString();
        sync::HttpOptions http;
        http.havePassword = true;
        QCOMPARE(QString::fromStdString(sync::describeFailure(r, "PUT x", http)), message);
    }
};

QTEST_APPLESS_MAIN(TstCardsKept)
#include "tst_cards_kept.moc"
