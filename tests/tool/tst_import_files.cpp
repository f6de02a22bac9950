// import of the contact files other programs write: line ends, encodings, separators,
// several values for one field, escapes, and lines that cannot be read.

#include "helpers.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tooltest;

namespace {

using Texts = testbook::Cells; // TXT0..TXT4 as bytes
// Stands for a cell without any value. An optional that holds an empty QByteArray is a different
// value and would not compare equal to it, so an expectation written with Null also says that no
// empty text was stored.
const std::optional<QByteArray> Null;

// Gives the bytes of a literal unchanged, for expected cells and expected messages alike. Literals
// with letters outside ASCII match only while the compiler keeps them as UTF-8. The copy ends at
// the first NUL, so a text with a NUL inside cannot be written this way.
QByteArray q(const char *utf8)
{
    return QByteArray(utf8);
}

// The rows after key 1, keys from 2 on.
Rows added(const std::vector<Texts> &texts)
{
    Rows rs;
    // A fresh database already has a row with key 1, so imported rows count up from 2: two texts
    // give keys 2 and 3. The order of the texts is therefore part of what a test expects, not just
    // the set of them.
    std::int64_t key = 2;
    for (const Texts &t : texts) {
        Row r;
        r.key = key++;
        r.txt = t;
        rs.push_back(r);
    }
    return rs;
}

// Runs the tool's own init to make an empty database inside the given directory. The file lives no
// longer than the QTemporaryDir, which deletes its contents when destroyed, so the caller has to
// keep that object until its last check.
QString makeDatabase(const QTemporaryDir &dir)
{
    // The fixed name does not collide between tests, because each of them makes its own temporary
    // directory. A test that needs a second database has to pick another name, as summaryAndStrict
    // does with e.mdb.
    const QString path = dir.filePath(QStringLiteral("d.mdb"));
    const Result r = run({QStringLiteral("init"), path});
    // QVERIFY leaves a function with a plain return and so does not fit one that returns a value.
    // A failed init is printed here, the path is returned all the same, and the failure then has
    // to show in the caller's checks.
    if (r.status != 0)
        qWarning("%s", r.err.constData());
    return path;
}

// The name is widened as Latin-1, byte by byte, so fixture names should stay within ASCII; a UTF-8
// letter in one would turn into two characters and name a different file.
QString importFixture(const char *name)
{
    return fixture(QStringLiteral("import/") + QString::fromLatin1(name));
}

} // namespace

// Lets the messages column be stored in a QVariant by addColumn and QFETCH. The macro specialises
// a Qt template, so it has to stand outside the anonymous namespace and ahead of the first use of
// the type as a column.
Q_DECLARE_METATYPE(QByteArrayList)

class TstImportFiles : public QObject {
    Q_OBJECT

private slots:
    // QTest pairs this slot with importFile by the _data suffix and then runs importFile once per
    // row, each time on a new database. Several rows share a fixture with refused_data, so a
    // change to such a file has to suit both tables.
    void importFile_data()
    {
        // The names and types given to addColumn must be the ones QFETCH asks for in importFile; a
        // mismatch shows up when the test runs, not when it is compiled. The order of the columns
        // is the order in which each row streams its values.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<Rows>("expected");
        // Fragments to be found somewhere in stderr, not whole lines. A fragment that ends in ";"
        // or a line break also pins that a list stops there.
        QTest::addColumn<QByteArrayList>("messages"); // on stderr, with the summary line
        // Streaming checks the type against the column, so a row without options still needs a
        // real QStringList.
        const QStringList none;

        // Line ends and folding.
        QTest::newRow("CR CR LF line ends, a fold across a blank line")
            << importFixture("crcrlf-fold.vcf") << none
            << added({{q("Bob Smith"), Null, Null, Null, q("first half second half")},
                      {q("Ann Lee"), Null, Null, Null, Null}})
            << QByteArrayList{"crcrlf-fold.vcf: card 2, line 12: not a property line (no \":\"); "
                              "line skipped",
                              "1 line skipped with warnings"};
        // Each card is read whole before it is decoded.
        QTest::newRow("VERSION after the values")
            << importFixture("version-last.vcf") << none
            << added({{q("Smith, Bob"), Null, Null, Null, q("line one\nline two")}})
            << QByteArrayList{"0 lines skipped"};
        // In vCard 3.0 an embedded AGENT card is a text value with its line breaks escaped, so its
        // BEGIN and END are not lines of the file. The record Second shows that reading goes on
        // properly after the card that holds it.
        QTest::newRow("vCard 3.0 AGENT with its card escaped on one line")
            << importFixture("agent-3.0.vcf") << none
            << added({{q("Boss"), q("555-0002"), Null, Null, Null},
                      {q("Second"), Null, Null, Null, Null}})
            << QByteArrayList{"added 2 records"};

        // Separators.
        QTest::newRow("CSV with semicolons")
            << importFixture("semicolons.csv") << none
            << added({{q("Hans Müller"), q("+49 30 5550100"), q("hans@example.de"), Null,
                       q("Kunde; seit 2019, gern")}})
            << QByteArrayList{"added 1 record"};
        // The cells hold a comma and a semicolon, the other separators to choose from. Choosing
        // either in place of the tab would break these texts apart or leave the columns
        // unrecognised.
        QTest::newRow("CSV with tabs")
            << importFixture("tabs.csv") << none
            << added({{q("Lee, Ann"), q("555-0101"), q("ann@example.com"), Null,
                       q("comma, and; semicolon")}})
            << QByteArrayList{"added 1 record"};
        // The two rows above leave the separator to detection; here it is given on the command
        // line.
        QTest::newRow("--separator")
            << importFixture("pipes.csv")
            << QStringList{QStringLiteral("--separator"), QStringLiteral("|")}
            << added({{q("Ann"), q("555-0102"), Null, Null, Null}})
            << QByteArrayList{"added 1 record"};
        // The surplus empty field is dropped in silence terms: both rows are added whole, and the
        // missing phone stays Null.
        QTest::newRow("one empty field more than the header")
            << importFixture("trailing-field.csv") << none
            << added({{q("Ann Lee"), Null, q("ann@example.com"), Null, Null},
                      {q("Bob Ray"), Null, q("bob@example.com"), Null, Null}})
            << QByteArrayList{"added 2 records"};

        // Encodings: detected and named in the summary, or given.
        QTest::newRow("vCard 2.1 in Latin-1 without CHARSET")
            << importFixture("latin1-nocharset.vcf") << none
            << added({{q("José Ibáñez"), Null, Null, Null, q("Café crème, très bien")}})
            << QByteArrayList{"(detected, for values without CHARSET)"};
        // Same file and same cells as the row above; what differs is the summary, which now
        // credits the option instead of detection. It also reports the alias latin1 under its
        // standard name, ISO-8859-1.
        QTest::newRow("vCard with --encoding")
            << importFixture("latin1-nocharset.vcf")
            << QStringList{QStringLiteral("--encoding"), QStringLiteral("latin1")}
            << added({{q("José Ibáñez"), Null, Null, Null, q("Café crème, très bien")}})
            << QByteArrayList{"encoding ISO-8859-1 (--encoding)"};
        // The curly quotes, the dash and the euro sign sit at bytes 0x93, 0x94, 0x96 and 0x80.
        // ISO-8859-1 has control codes there, so this text tells the two encodings apart.
        QTest::newRow("CSV in Windows-1252")
            << importFixture("windows-1252.csv") << none
            << added({{q("Price list"), Null, Null, Null, q("“Quoted” – € 5")}})
            << QByteArrayList{"encoding windows-1252 (detected)"};
        // These accented letters have the same bytes in ISO-8859-1 and Windows-1252, so the cells
        // would match under either; the message is what pins the reported name. The letters of the
        // short-8bit row are also common to both, yet there windows-1252 is expected. The address
        // shows street and town from separate lines joined by a line break.
        QTest::newRow("CSV in Latin-1")
            << importFixture("latin1.csv") << none
            << added({{q("Zoë Ó Briain"), Null, Null, q("Rue de l'Église 3\nGenève"), Null}})
            << QByteArrayList{"encoding ISO-8859-1 (detected)"};
        // Here the characters take two bytes each, so a reading as a single-byte encoding would
        // give about twice as many characters, none of them right.
        QTest::newRow("CSV in Shift_JIS")
            << importFixture("shift_jis.csv") << none
            << added({{q("山田太郎"), Null, Null, q("東京都新宿区西新宿二丁目"),
                       q("大学の友人です。よろしくお願いします。")}})
            << QByteArrayList{"encoding Shift_JIS (detected)"};
        // Without a mark the byte order has to come from the data: in UTF-16LE the zero byte of an
        // ASCII character comes second, in UTF-16BE first. Ş (U+015E) and ğ (U+011F) have a high
        // byte that is not zero, so merely dropping zero bytes would not give this name.
        QTest::newRow("CSV in UTF-16 without a byte-order mark")
            << importFixture("utf16-nobom.csv") << none
            << added({{q("Şebnem Ağaoğlu"), q("555-0103"), Null, Null, Null}})
            << QByteArrayList{"encoding UTF-16LE (detected)"};
        // The big-endian counterpart. A line feed is the byte pair 00 0A here, so the text has to
        // be decoded before it can be cut into property lines.
        QTest::newRow("vCard in UTF-16 without a byte-order mark")
            << importFixture("utf16be-nobom.vcf") << none
            << added({{q("Ørjan Løvås"), q("555-0104"), Null, Null, Null}})
            << QByteArrayList{"encoding UTF-16BE (detected)"};
        // A few 8-bit letters: Windows-1252, not a guess that gives private-use characters.
        QTest::newRow("short CSV in Windows-1252")
            << importFixture("short-8bit.csv") << none
            << added({{q("Björk"), q("555-0100"), Null, Null, Null},
                      {q("Ñoño"), q("555-0101"), Null, Null, Null}})
            << QByteArrayList{"encoding windows-1252 (detected)"};
        QTest::newRow("quoted-printable 8-bit value without CHARSET")
            << importFixture("qp-8bit.vcf") << none << added({{q("Björk"), Null, Null, Null, Null}})
            << QByteArrayList{"card 1, line 4: the value is not valid UTF-8 text and names no "
                              "CHARSET (name the file's encoding with --encoding); line skipped",
                              "card 1, line 5: the value is not valid UTF-8 text", // and a NUL
                              "encoding UTF-8, 1 value without CHARSET read as windows-1252"};
        // The euro sign is byte 0xA4 in ISO-8859-15, where ISO-8859-1 and Windows-1252 have the
        // currency sign ¤. Reading the file by either of those would succeed and give a wrong
        // price, which is why the option has to win.
        QTest::newRow("--encoding over the guess")
            << importFixture("latin9.csv")
            << QStringList{QStringLiteral("--encoding"), QStringLiteral("latin9")}
            << added({{q("Señor Ruiz"), Null, Null, Null, q("Precio: 5 €")}})
            << QByteArrayList{"encoding ISO-8859-15 (--encoding)"};

        // Several values for one field: the preferred one, else the first that is not a fax
        // or pager; the others in the Description.
        QTest::newRow("vCard TEL, EMAIL, ADR several times, PREF, fax first")
            << importFixture("several-values.vcf") << none
            << added({{q("Ann"), q("222"), q("ann@work.example"), q("1 Home St\nTown"),
                       q("hello\nFax: 111\nWork phone: 333\nHome e-mail: ann@home.example\n"
                         "Work address: 2 Work Rd\nCity")},
                      {q("Bob"), q("+1-555-0100 ext. 102"), Null, Null, q("Phone: 444")},
                      {q("Cy"), q("777"), Null, Null, q("Pager: 888")},
                      {q("Di"), q("999"), Null, Null, q("Mobile: 000")}})
            << QByteArrayList{"7 values moved into the Description"};
        // The first record keeps one phone and one e-mail address and moves three numbers and one
        // address, the 4 of the message. The second has a phone but no name: it is still a record,
        // with a Null name.
        QTest::newRow("CSV phone and e-mail columns")
            << importFixture("several-values.csv") << none
            << added({{q("Ann Lee"), q("555-0201"), q("ann@example.com"), Null,
                       q("Mobile: 555-0202\nOther phone: 555-0203\nWork fax: 555-0204\n"
                         "E-mail: ann@work.example")},
                      {Null, q("555-0205"), Null, Null, Null}})
            << QByteArrayList{"4 values moved into the Description"};
        // One cell may hold several values joined by ":::", and each becomes a value of its own
        // under the label of its cell. That gives two lines labelled Home phone, and with the
        // e-mail address the 3 values of the message.
        QTest::newRow("Google's labels and a ::: b cells")
            << importFixture("google-cells.csv") << none
            << added({{q("Bob Ray"), q("555-0303"), q("bob@work.example"), Null,
                       q("Home phone: 555-0301\nHome phone: 555-0302\n"
                         "Work e-mail: bob@home.example")}})
            << QByteArrayList{"3 values moved into the Description"};

        // CSV: name columns in the languages the header detection knows; an organisation or
        // nickname names a row without a name; other columns into the Description, labelled
        // by their header; the exporter's bookkeeping and "none" cells left out.
        QTest::newRow("German header: Vorname, Name, Telefonnummer")
            << importFixture("german.csv") << none
            << added({{q("Max Muster"), q("+49 30 5550100"), q("max@example.de"),
                       q("Hauptstr. 1\nBerlin\n10115"), Null}})
            << QByteArrayList{"added 1 record"};
        // Nombre is the given name here and goes before Apellidos. In the German file above, Name
        // is the family name and goes after Vorname, so similar headers take different places in
        // the joined name.
        QTest::newRow("Spanish header: Nombre, Apellidos")
            << importFixture("spanish.csv") << none
            << added({{q("Ana García"), q("+34 600 555 010"), Null, Null, Null}})
            << QByteArrayList{"added 1 record"};
        // A text used as the name is not repeated in the Description: Bobby still lists Acme,
        // while the row named Acme does not. The moved values are 2 for Ann Lee and 1 for each of
        // the other three, 5 in all. The last row has no name, but its job title keeps it from
        // counting as empty. The line break after Job Title pins it as the end of the column list.
        QTest::newRow("first_name, last_name; named by nickname, then organisation")
            << importFixture("names-org.csv") << none
            << added(
                   {{q("Ann Lee"), Null, Null, Null, q("Organisation: Acme\nJob Title: Engineer")},
                    {q("Bobby"), Null, Null, Null, q("Organisation: Acme")},
                    {q("Acme"), Null, Null, Null, q("Job Title: Boss")},
                    {Null, Null, Null, Null, q("Job Title: Janitor")}})
            << QByteArrayList{"columns put into the Description, labelled: Job Title\n",
                              "0 empty records skipped, 5 values moved into the Description"};
        // The left-out columns are counted by name, and the closing semicolon pins that the list
        // ends with E-mail Type. Categories is text of the contact and stays.
        QTest::newRow("Outlook's defaults and bookkeeping columns")
            << importFixture("bookkeeping.csv") << none
            << added({{q("Ann Lee"), Null, Null, Null, q("Categories: Friends")}})
            << QByteArrayList{"left out: 1 Priority, 1 Sensitivity, 1 Private, 1 E-mail Type;"};
        // Lenient where exporters are: short rows padded, a note before the header skipped.
        QTest::newRow("rows shorter than the header")
            << importFixture("short-rows.csv") << none
            << added({{q("Ann Lee"), Null, q("ann@example.com"), Null, Null},
                      {q("Bob Ray"), q("555-0100"), q("bob@example.com"), Null, q("hi")}})
            << QByteArrayList{"1 short row padded with empty fields"};
        QTest::newRow("lines of a note before the header")
            << importFixture("preamble.csv") << none
            << added({{q("Ann Lee"), Null, Null, Null,
                       q("URL: https://example.com/in/ann\nOrganisation: Acme\n"
                         "Position: Engineer\nConnected On: 01 Jan 2024")}})
            << QByteArrayList{"preamble.csv: line 1: text before the header on line 4; line "
                              "skipped",
                              "preamble.csv: line 2: text before the header on line 4",
                              "2 lines skipped with warnings"};

        // Empty values are passed over; a card without text adds nothing.
        QTest::newRow("empty first values, FN from N and ORG")
            << importFixture("empty-first.vcf") << none
            << added({{q("Ann Lee"), q("555-0401"), Null, Null, q("second note")},
                      {q("Acme, Sales"), Null, Null, Null, Null}})
            << QByteArrayList{"added 2 records", "1 empty record skipped"};

        // The exact copy only while it agrees with what it stands for.
        QTest::newRow("exact copy older than the visible address")
            << importFixture("stale-copy.vcf") << none
            << added({{q("Edited elsewhere"), Null, Null, q("New Street 2\nTown"), Null},
                      {q("Not edited"), Null, Null, q("Old Road 1\r\nTown"), Null}})
            << QByteArrayList{"added 2 records"};

        // Quoted-printable only by a parameter; escapes of other programs.
        QTest::newRow("the word quoted-printable inside quotes")
            << importFixture("qp-word-in-label.vcf") << none
            << added({{q("Q"), Null, Null, q("quoted-printable r=s=t"), q("a=b")}})
            << QByteArrayList{"added 1 record"};
        // The backslash before a quote goes away and the quote stays. From the tel: form the
        // scheme is removed and ";ext=7" becomes " ext. 7", the way an extension is written
        // elsewhere in these tables.
        QTest::newRow("\\\" and tel: ;ext=")
            << importFixture("escapes.vcf") << none
            << added({{q("Quote \"Q\" Person"), q("+44-20-5550100 ext. 7"), Null, Null,
                       q("said \"hi\", then left")}})
            << QByteArrayList{"added 1 record"};

        // Nothing a card holds is dropped without a word: texts without a column of their
        // own go into the Description, labelled, in file order; binary values and the
        // exporter's bookkeeping are counted as left out; the UID is neither.
        QTest::newRow("ORG, TITLE, BDAY, URL, NICKNAME, IM, later NOTEs, photo, key")
            << importFixture("extras.vcf") << none
            << added({{q("Ann Lee"), Null, Null, Null,
                       q("first\nOrganisation: Acme, Sales\nTitle: Engineer\n"
                         "Birthday: 1990-04-01\nWeb: https://ann.example\nNickname: Annie\n"
                         "Jabber: ann@chat.example\nAIM: annlee\nGoogle Talk: ann@gmail.example\n"
                         "Note: second\nNote: third\nCategories: friends\n"
                         "X-CUSTOM-FIELD: kept too")}})
            << QByteArrayList{"12 values moved into the Description",
                              "left out: 1 PRODID, 1 photo, 1 key, 1 CATEGORIES, 1 REV, "
                              "1 X-ABUID; encoding UTF-8"};
        // The nickname goes before the organisation: Bobby takes the first, and the organisation
        // moves to the Description. Where ORG is the sole source, as in Only Org GmbH, it becomes
        // the name and is not listed again. An IM address alone makes a record without a name, but
        // a card with nothing to store is counted as empty.
        QTest::newRow("a card named by its nickname or ORG, or only an IM address")
            << importFixture("name-fallbacks.vcf") << none
            << added({{q("Bobby"), Null, Null, Null, q("Organisation: Bobby Inc.")},
                      {Null, Null, Null, Null, q("Jabber: cy@chat.example")},
                      {q("Di"), Null, Null, Null, Null},
                      {q("Only Org GmbH"), Null, Null, Null, q("Title: Reception")}})
            << QByteArrayList{"added 4 records", "1 empty record skipped",
                              "left out: 1 photo, 1 PRODID;"};
        // Read here by default, this file is refused with --strict in refused_data because of its
        // version. The second record shows the backslashes before a comma and a semicolon removed.
        QTest::newRow("VERSION:4, and \\, \\; in a 2.1 card")
            << importFixture("version4-escapes.vcf") << none
            << added({{q("Four"), Null, Null, Null, q("line one\nline two")},
                      {q("Bruce Banner, PhD"), Null, Null, Null, q("a;b,c")}})
            << QByteArrayList{"added 2 records"};
        // Nearly the whole summary is pinned, in two parts because the database path between them
        // differs on each run. The 11 moved values are 8 from Ann Lee, 2 from José and 1 from
        // Kiki. A card's first note opens the Description as it is and is not counted; Ann's later
        // one is counted and gets the label Note.
        QTest::newRow("a phone's export: photos, notes, IM addresses, birthdays")
            << importFixture("phone-export.vcf") << none
            << added({{q("Ann Lee"), q("+1 555 0100"), q("ann@example.com"),
                       q("12 Oak St\nSpringfield, IL 62701\nUSA"),
                       q("Met at the conference\nHome phone: +1 555 0101\nOrganisation: Acme\n"
                         "Title: Engineer\nNote: Likes tea\nBirthday: 1990-04-01\n"
                         "Jabber: ann@chat.example\nAIM: annlee\nNickname: Annie")},
                      {q("José Ibáñez"), q("+34 91 555 0109"), Null, Null,
                       q("Café con leche\nGoogle Talk: jose@talk.example\nBirthday: 1985-12-31")},
                      {q("Kiki"), Null, Null, Null, q("Jabber: kiki@chat.example")}})
            << QByteArrayList{"phone-export.vcf: added 3 records to ",
                              "0 empty records skipped, 11 values moved into the Description, 0 "
                              "lines skipped with warnings; left out: 3 photos; encoding UTF-8, 1 "
                              "value without CHARSET read as windows-1252 (not UTF-8)\n"};
        // ADR: postal code and town on one line as the country writes them.
        QTest::newRow("ADR parts in the country's order")
            << importFixture("addresses.vcf") << none
            << added({{q("Pl"), Null, Null, q("ul. Długa 12/4\n80-827 Gdańsk\npomorskie\nPolska"),
                       Null},
                      {q("Us"), Null, Null, q("Suite 5\n1 Main St\nSpringfield, IL 62701\nUSA"),
                       Null},
                      {q("No country"), Null, Null, q("2 Elm St\nDover, DE 19901"), Null},
                      {q("Uk"), Null, Null, q("10 Downing St\nLondon\nSW1A 2AA\nUnited Kingdom"),
                       Null},
                      {q("Town only"), Null, Null, q("Paris"), Null}})
            << QByteArrayList{"added 5 records"};

        // Lines that cannot be read are skipped, each with a warning naming card and line.
        QTest::newRow("lines skipped with warnings")
            << importFixture("skipped-lines.vcf") << none
            << added({{q("Ann Lee"), Null, Null, q("1 Long Road\\"), q("first")},
                      {q("Bob Ray"), Null, Null, Null, Null}})
            << QByteArrayList{
                   "skipped-lines.vcf: line 1: text outside a card",
                   "skipped-lines.vcf: card 1, line 4: not a property line (\"# exported\" is no "
                   "property name); line skipped",
                   "card 1, line 6: not a property line",  // a bare name
                   "card 1, line 8: not a property line",  // after a backslash at the line end
                   "card 1, line 11: not a property line", // after a blank line in a soft break
                   "5 lines skipped with warnings"};
    }
    // Imports one fixture and checks the exit status, the messages and the stored rows, in that
    // order, so that an import that fails is reported with the tool's own stderr and not as a
    // difference in rows.
    void importFile()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, options);
        QFETCH(Rows, expected);
        QFETCH(QByteArrayList, messages);
        // Has to outlive the last read of the database, since its destructor deletes the file.
        QTemporaryDir dir;
        const QString db = makeDatabase(dir);
        // The options go between the command word and the two paths; with none given, the list is
        // just import, file and database.
        const Result r = run(QStringList{QStringLiteral("import")} << options << file << db);
        QVERIFY2(r.status == 0, r.err.constData());
        // Looks for each fragment on its own: neither their order nor further output is checked. A
        // new warning therefore goes unnoticed unless a fragment holds a count that it changes.
        for (const QByteArray &m : messages)
            QVERIFY2(r.err.contains(m), r.err.constData());
        Rows rs = rows(db);
        // Drops the row that a new database already has, as added() starts at key 2. This relies
        // on rows() returning at least one row, with key 1 in front.
        rs.erase(rs.begin());
        COMPARE_ROWS(expected, rs);
    }

    // The summary says everything at once; --strict refuses at the first unreadable line.
    void summaryAndStrict()
    {
        // Takes one file with five unreadable lines through both modes: the default run adds what
        // it can and counts the rest, the strict run stops and must leave its database alone.
        QTemporaryDir dir;
        const QString db = makeDatabase(dir);
        const QString file = importFixture("skipped-lines.vcf");
        const Result r = run({QStringLiteral("import"), file, db});
        QCOMPARE(r.status, 0);
        // endsWith pins the summary as the last thing written, with its zero counts and final line
        // break, where importFile looks for fragments alone.
        QVERIFY2(r.err.endsWith("skipped-lines.vcf: added 2 records to " + db.toUtf8() +
                                "; 0 empty records skipped, 0 values moved into the "
                                "Description, 5 lines skipped with warnings; encoding UTF-8\n"),
                 r.err.constData());

        // The first database already holds the two imported records, so the strict runs get a new
        // one.
        const QString other = dir.filePath(QStringLiteral("e.mdb"));
        QCOMPARE(run({QStringLiteral("init"), other}).status, 0);
        // Taken after init and before the first strict run; both refusals below are held against
        // this one value.
        const QByteArray before = hashOf(other);
        const Result strict =
            run({QStringLiteral("import"), QStringLiteral("--strict"), file, other});
        // Status 1 stands for input that was refused; badOptions expects 2 for a wrong command
        // line.
        QCOMPARE(strict.status, 1);
        QVERIFY2(strict.err.contains("skipped-lines.vcf: line 1: text outside a card"),
                 strict.err.constData());
        QCOMPARE(hashOf(other), before);
        // The bad line is in card 2, and the default import of this file shows that card 1 is
        // readable. An unchanged hash here thus proves that a card read before the error is not
        // left behind in the database.
        const Result later = run({QStringLiteral("import"), QStringLiteral("--strict"),
                                  importFixture("crcrlf-fold.vcf"), other});
        QCOMPARE(later.status, 1);
        QVERIFY2(later.err.contains("card 2, line 12: not a property line"), later.err.constData());
        QCOMPARE(hashOf(other), before);
    }

    // Files refused whole, the database left as it was: no encoding reads the text, and what
    // is read leniently by default refused with --strict.
    void refused_data()
    {
        // A single message per row is enough, as a refused import is identified by the one error
        // that stopped it. The file's name and line are part of the text where they matter.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("message");
        // A list of its own, so that a row shows at a glance whether the refusal depends on
        // --strict or happens by default too.
        const QStringList strict{QStringLiteral("--strict")};
        QTest::newRow("no encoding reads the bytes")
            << importFixture("no-encoding.csv") << QStringList()
            << q("no-encoding.csv: line 2: the text is not UTF-8, and no encoding it could be in "
                 "reads it as plain text (name the file's encoding with --encoding)");
        QTest::newRow("a line before the header as wide as it")
            << importFixture("preamble-row.csv") << QStringList()
            << q("preamble-row.csv: line 1: the header names none of the known columns");
        QTest::newRow("--strict: a note before the header")
            << importFixture("preamble.csv") << strict
            << q("preamble.csv: line 1: the header names none of the known columns");
        // By default this row of 3 fields is filled up to the header's 5 and counted as padded;
        // with --strict the difference in width is an error.
        QTest::newRow("--strict: a row shorter than the header")
            << importFixture("short-rows.csv") << strict
            << q("short-rows.csv: line 2: 3 fields, but the header has 5");
        // The card that the default import reads as "Four" is refused here for its version alone,
        // before its values matter.
        QTest::newRow("--strict: VERSION:4")
            << importFixture("version4-escapes.vcf") << strict
            << q("version4-escapes.vcf: card 1, line 2: unsupported vCard version \"4\"");
    }
    // Checks a refusal from three sides: the status, the reason given, and a database that is the
    // same as before the command.
    void refused()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, options);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        const QString db = makeDatabase(dir);
        // The hash has to be taken between init and import: earlier there is no file to read,
        // later there would be nothing to compare with.
        const QByteArray before = hashOf(db);
        const Result r = run(QStringList{QStringLiteral("import")} << options << file << db);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(message), r.err.constData());
        // Comparing hashes is stricter than comparing rows, since a change that leaves the rows
        // equal would show as well.
        QCOMPARE(hashOf(db), before);
    }

    // There is no file column, as the fault lies in the command line; badOptions uses one fixture
    // for all rows.
    void badOptions_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("unknown encoding")
            << QStringList{QStringLiteral("--encoding"), QStringLiteral("x-no-such")}
            << q("unknown encoding \"x-no-such\"");
        // A name such as "tab" is the one longer value the message allows; two separator
        // characters are not taken as a sequence.
        QTest::newRow("separator of two characters")
            << QStringList{QStringLiteral("--separator"), QStringLiteral(";;")}
            << q("--separator must be one character or \"tab\"");
        // The quote is a single character, yet refused: it already encloses CSV fields and could
        // not separate them as well. The fragment is the shorter start of the message above.
        QTest::newRow("quote as separator")
            << QStringList{QStringLiteral("--separator"), QStringLiteral("\"")}
            << q("--separator must be one character");
    }
    void badOptions()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        const QString db = makeDatabase(dir);
        // tabs.csv imports without trouble when no options are given, as importFile_data shows, so
        // a failure here comes from the option and not from the file.
        const Result r = run(QStringList{QStringLiteral("import")}
                             << options << importFixture("tabs.csv") << db);
        // Status 2 keeps a wrong command line apart from refused input, which gives 1 in refused
        // and summaryAndStrict.
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(message), r.err.constData());
    }
};

// Supplies a main with a QCoreApplication, so the tests run without a display. The class with
// Q_OBJECT is defined in a .cpp file, so the moc output included below has to carry this file's
// base name and follow the class.
QTEST_GUILESS_MAIN(TstImportFiles)
#include "tst_import_files.moc"
