// One card, one reading: what import makes of a vCard and what the sync shows of the same
// card as a record, through the one line reader and the one rule of the preferred value.

#include "tools/formats/vcard.h"
#include "tools/sync/card.h"

#include <QByteArrayList>
#include <QTest>

using namespace tool;

namespace {

// Reads the text strictly and hands back the record that import made of it. The reader delivers
// records through the callback, so the last one wins in out, and the counter proves that there was
// exactly one.
Record imported(const std::string &text)
{
    Record out;
    int n = 0;
    ReadOptions options;
    options.strict = true;
    ReadCounts counts;
    vcard::read(
        text, "card.vcf",
        [&](Record &r, std::size_t) {
            out = r;
            ++n;
        },
        options, counts);
    // On failure QCOMPARE leaves the enclosing function by a bare return, which a function that
    // returns a Record cannot hold; the lambda gives it a void one to leave. The failure is
    // recorded, and the caller still gets whatever out holds.
    [&] { QCOMPARE(n, 1); }();
    return out;
}

// Null is spelled out as "(null)", so that a Null column and an empty text compare as different.
QByteArray column(const Record &r, int c)
{
    return r.null[c] ? QByteArray("(null)") : QByteArray::fromStdString(r.txt[c]);
}

} // namespace

class TstCards : public QObject {
    Q_OBJECT

private slots:
    void importAndSyncAgree_data();
    void importAndSyncAgree();
    void patchRewritesTheLineShown();
};

void TstCards::importAndSyncAgree_data()
{
    QTest::addColumn<QByteArray>("card");         // LF line ends become CR LF unless the row says
    QTest::addColumn<QByteArrayList>("expected"); // name, phone, e-mail, address, note
    QTest::addColumn<QByteArray>("extras");       // what import adds to the Description

    // The lines must end with a line feed of their own, as END:VCARD is set directly behind them.
    const auto v = [](const char *version, const char *lines) {
        return QByteArray("BEGIN:VCARD\nVERSION:") + version + "\n" + lines + "END:VCARD\n";
    };
    const QByteArray none = "(null)";
    // The empty line is passed over and the next one still continues FN. Of its two blanks one
    // marks the fold and is dropped, the other stays as the space in "Ann Smith".
    QTest::newRow("a fold across a blank line")
        << v("3.0", "FN:Ann\n\n  Smith\nTEL:1\n")
        << QByteArrayList{"Ann Smith", "1", none, none, none} << QByteArray();
    QTest::newRow("a fold across blank lines with blanks")
        << v("4.0", "FN:Ann\n\n\n   Smith\n")
        << QByteArrayList{"Ann  Smith", none, none, none, none} << QByteArray();
    // A TEL without PREF ranks behind one that has it, so 222 is the phone and 111 goes to the
    // extras.
    QTest::newRow("the lowest PREF, not the first")
        << v("4.0", "FN:A\nTEL:111\nTEL;PREF=2:222\n")
        << QByteArrayList{"A", "222", none, none, none} << QByteArray("Phone: 111");
    QTest::newRow("PREF=1 before PREF=3")
        << v("4.0", "FN:A\nTEL;PREF=3:3\nTEL;PREF=1:1\nEMAIL;PREF=2:b@x\nEMAIL;PREF=1:a@x\n")
        << QByteArrayList{"A", "1", "a@x", none, none} << QByteArray("Phone: 3\nE-mail: b@x");
    QTest::newRow("TYPE=pref of 3.0")
        << v("3.0", "FN:A\nN:;A;;;\nTEL;TYPE=work:1\nTEL;TYPE=cell,pref:2\n")
        << QByteArrayList{"A", "2", none, none, none} << QByteArray("Work phone: 1");
    // Fax and pager come first in the card and still lose to the plain number.
    QTest::newRow("not a fax when there is another")
        << v("3.0", "FN:A\nTEL;TYPE=fax:1\nTEL;TYPE=pager:2\nTEL:3\n")
        << QByteArrayList{"A", "3", none, none, none} << QByteArray("Fax: 1\nPager: 2");
    QTest::newRow("a fax when there is nothing else")
        << v("3.0", "FN:A\nTEL;TYPE=fax:1\n") << QByteArrayList{"A", "1", none, none, none}
        << QByteArray();
    // Version 2.1 gives types without "TYPE=". WORK and FAX count together: the line loses to the
    // CELL number, and both appear in the label "Work fax".
    QTest::newRow("vCard 2.1 bare types")
        << v("2.1", "FN:A\nTEL;WORK;FAX:1\nTEL;CELL:2\n")
        << QByteArrayList{"A", "2", none, none, none} << QByteArray("Work fax: 1");
    // An empty FN gives way to N, read as given name before family name. The empty TEL loses in
    // spite of PREF=1, and an ADR of semicolons alone counts as empty; neither leaves a trace in
    // the extras.
    QTest::newRow("an empty value is passed over")
        << v("4.0", "FN:\nN:Smith;Ann;;;\nTEL;PREF=1:\nTEL:5\nADR;TYPE=home:;;;;;;\n"
                    "ADR;TYPE=work:;;1 Main St;Town;;;\n")
        << QByteArrayList{"Ann Smith", "5", none, "1 Main St\nTown", none} << QByteArray();
    QTest::newRow("quoted-printable soft line breaks")
        << v("2.1", "FN;ENCODING=QUOTED-PRINTABLE:J=C3=BCrgen =\nM=C3=BCller\nNOTE:n\n")
        << QByteArrayList{"J\xc3\xbcrgen M\xc3\xbcller", none, none, none, "n"} << QByteArray();
    // This row brings its own CRs, so the test leaves its line ends as they are.
    QTest::newRow("CR CR LF line ends")
        << QByteArray("BEGIN:VCARD\r\r\nVERSION:3.0\r\r\nFN:A\r\r\n  B\r\r\nTEL:7\r\r\n"
                      "END:VCARD\r\r\n")
        << QByteArrayList{"A B", "7", none, none, none} << QByteArray();
    // The second note is expected in neither reading, not even among the extras.
    QTest::newRow("the first note") << v("4.0", "FN:A\nNOTE:one\nNOTE:two\n")
                                    << QByteArrayList{"A", none, none, none, "one"} << QByteArray();
}

void TstCards::importAndSyncAgree()
{
    QFETCH(QByteArray, card);
    QFETCH(QByteArrayList, expected);
    QFETCH(QByteArray, extras);
    if (!card.contains('\r'))
        card.replace("\n", "\r\n");
    const std::string text = card.toStdString();
    const Record byImport = imported(text);
    const Record bySync = sync::card::texts(text, "card.vcf");
    // Name, phone, e-mail and address must be the same on both sides; the note in column 4 is
    // compared apart.
    for (int c = 0; c < 4; ++c) {
        QCOMPARE(column(byImport, c), expected[c]);
        QCOMPARE(column(bySync, c), expected[c]);
    }
    // The sync shows the note; import adds below it the values the record has no room for.
    QCOMPARE(column(bySync, 4), expected[4]);
    // Builds the Description import should give: the note, a line feed, then the extras, with the
    // line feed only between two parts. For the PREF row this is just "Phone: 111"; with neither
    // part the column must be Null.
    QByteArray description = expected[4] == "(null)" ? QByteArray() : expected[4];
    if (!extras.isEmpty()) {
        if (!description.isEmpty())
            description.append('\n');
        description.append(extras);
    }
    QCOMPARE(column(byImport, 4), description.isEmpty() ? QByteArray("(null)") : description);
}

// A change of the phone rewrites the number shown, not the first one; the others stay.
void TstCards::patchRewritesTheLineShown()
{
    // The number shown is neither the first TEL nor the last, so a patch that picks its line by
    // position is caught.
    const std::string card = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:A\r\nTEL;TYPE=fax:1\r\n"
                             "TEL;PREF=2:2\r\nTEL:3\r\nEND:VCARD\r\n";
    Record r = sync::card::texts(card, "c");
    QCOMPARE(r.txt[1], std::string("2"));
    std::string nine = std::to_string(9);
    r.txt[1].swap(nine);
    const std::string patched = sync::card::patch(card, r, "c");
    QVERIFY2(patched.find("TEL;TYPE=fax:1\r\n") != std::string::npos, patched.c_str());
    // The line keeps its PREF and gains VALUE=text. Because PREF=2 stays, the reading below still
    // prefers this line to the bare TEL:3 and shows 9.
    QVERIFY2(patched.find("TEL;PREF=2;VALUE=text:9\r\n") != std::string::npos, patched.c_str());
    QVERIFY2(patched.find("TEL:3\r\n") != std::string::npos, patched.c_str());
    QCOMPARE(sync::card::texts(patched, "c").txt[1], std::string("9"));
}

QTEST_GUILESS_MAIN(TstCards)
#include "tst_cards.moc"
