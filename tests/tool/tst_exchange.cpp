// export and import: CSV and vCard round trips, files in the styles of contact programs, and
// bad input.

#include "helpers.h"

#include "tests/common/skip.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace tooltest;

namespace {

using Texts = testbook::Cells; // TXT0..TXT4 as bytes

// Builds an expected row to set against the result of rows(). The key is part of the comparison,
// so a test that lists rows this way also fixes the numbering: imported records begin at key 2,
// because a new database already holds key 1.
Row row(std::int64_t key, const Texts &t)
{
    Row r;
    r.key = key;
    r.txt = t;
    return r;
}

// An empty optional stands for a database Null. It does not compare equal to an optional holding a
// QByteArray of length zero, so a test that expects Null fails if an import stores an empty text
// instead.
const std::optional<QByteArray> Null;

// The length is found by looking for the terminating NUL, so a text with a NUL inside would be cut
// short here. Such content needs the QByteArray constructor that takes a length, as the "csv NUL"
// row of badInput_data() does.
QByteArray q(const char *utf8)
{
    return QByteArray(utf8);
}

// Texts at the edges of what the formats carry.
std::vector<Texts> extremes()
{
    // One repeat is 20 bytes: characters of 2, 3 and 4 bytes in UTF-8, then a comma, a semicolon,
    // a backslash and a quote among plain letters. 300 repeats give 6000 bytes, so a vCard export
    // has to fold this text many times, with folds falling near multi-byte characters and escapes.
    QByteArray longText;
    for (int i = 0; i < 300; ++i)
        longText += "Ä€𝄞 a,b;c\\d\"e ";
    // Ten records, each with five texts. vcardExportForm() counts on there being exactly ten and
    // looks for the output of several of these texts literally, so a change here has to be carried
    // over to that test.
    return {
        {q("𝄞 Non-BMP 😀 𠀀"), q("+1 555 0100"), q("emoji😀@example.com"), q("𐐷\n𐐷"), q("🎉")},
        {q("שלום עולם"), q("‏+972 3 555 0101"), Null, q("רחוב הרצל 1\nתל אביב"),
         q("مرحبا بالعالم، كيف حالك؟")},
        {q("Multi\nline\n\nname"), Null, Null, q("line 1\nline 2\n"), q("\nstarts with a break")},
        {q("CR LF\r\nkept"), q("tab\tinside"), q("lone\rCR"), q("a\r\nb\r\nc"),
         q("bell\x07 and \x1b")},
        {q("He said \"hi\""), q("\"\""), q("\""), q("\"quoted\", then, commas"),
         q("semi;colons;;and,,commas")},
        {q("  leading blanks"), q("trailing blanks  "), q("   "), q("\t"), q(" ")},
        {q("back\\slash \\n \\, \\;"), q("tel:+1 555 0102"), q("C:\\new\\table"),
         q("caret ^n ^^ ^' and \\n in a label"), q("BEGIN:VCARD")},
        {q("=formula"), q("END:VCARD"), q("a:b"), q("x\nEND:VCARD\ny"), longText},
        {Null, Null, Null, Null, Null},
        {Null, q("only a phone"), Null, Null, Null},
    };
}

Rows expectedRows(const QString &db)
{
    return rows(db);
}

// Has the tool itself create the database. With sample 0 it holds only the protected record, key
// 1; a larger number adds that many records after it, so 3 gives keys 1 to 4.
QString makeDatabase(const QTemporaryDir &dir, const QString &name, int sample = 0)
{
    const QString path = dir.filePath(name);
    const Result r =
        run({QStringLiteral("init"), QStringLiteral("--sample"), QString::number(sample), path});
    // QCOMPARE and QVERIFY leave the function with a plain return, which does not compile in one
    // that returns a value. A failure is therefore only logged, the path is returned all the same,
    // and the test fails at its next step.
    if (r.status != 0)
        qWarning("%s", r.err.constData());
    return path;
}

} // namespace

// Each test makes its own temporary folder and databases, so none depends on another having run
// first. The pattern is the same throughout: prepare files, call the tool with run(), then check
// its status, its output and the rows or bytes left on disk. A function whose name ends in _data
// supplies the rows that the test of the same name reads with QFETCH.
class TstExchange : public QObject {
    Q_OBJECT

private slots:
    // The format name also serves as the file's extension, giving people.csv, people.vcard and
    // people.vcard3. The import is given no format option, so it has to recognise each of these
    // without help.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("extreme");
        QTest::newRow("csv sample") << QStringLiteral("csv") << false;
        QTest::newRow("vcard sample") << QStringLiteral("vcard") << false;
        QTest::newRow("csv extremes") << QStringLiteral("csv") << true;
        QTest::newRow("vcard extremes") << QStringLiteral("vcard") << true;
        QTest::newRow("vcard3 sample") << QStringLiteral("vcard3") << false;
        QTest::newRow("vcard3 extremes") << QStringLiteral("vcard3") << true;
    }
    // export, then import into a fresh database: the same rows with the same keys.
    void roundTrip()
    {
        QFETCH(QString, format);
        QFETCH(bool, extreme);
        QTemporaryDir dir;
        // Keys are compared as well as texts. The import numbers its records 2, 3, 4 and so on in
        // file order, so the source must have no gaps in its keys for the two databases to match.
        const QString from = makeDatabase(dir, QStringLiteral("from.mdb"), extreme ? 0 : 1500);
        if (extreme)
            append(from, extremes());
        const QString file = dir.filePath(QStringLiteral("people.") + format);
        const Result out = run({QStringLiteral("export"), QStringLiteral("--format"), format,
                                QStringLiteral("--output"), file, from});
        QCOMPARE(out.status, 0);
        QVERIFY(out.out.isEmpty());

        // This database is not empty: it already has its own key 1. If the import added the
        // exported copy of that record instead of skipping it, the target would have one row too
        // many and later keys would be off by one.
        const QString to = makeDatabase(dir, QStringLiteral("to.mdb"));
        const Result in = run({QStringLiteral("import"), file, to});
        QVERIFY2(in.status == 0, in.err.constData());
        // The author's entry in the export is already key 1 of the fresh database.
        QVERIFY2(in.err.contains("skipped, the same as the protected record (key 1)"),
                 in.err.constData());
        COMPARE_ROWS(expectedRows(from), rows(to));

        // Standard output gives the same bytes as the file.
        const Result stdOut =
            run({QStringLiteral("export"), QStringLiteral("--format"), format, from});
        QCOMPARE(stdOut.status, 0);
        QCOMPARE(stdOut.out, readAll(file));
    }

    void csvExportForm()
    {
        QTemporaryDir dir;
        const QString db = makeDatabase(dir, QStringLiteral("d.mdb"));
        // Each field covers one rule of the CSV form: a comma forces quotes, a Null leaves nothing
        // between the commas, a quote inside is doubled, and a line break or a leading blank
        // forces quotes too.
        append(db, {{q("A, B"), Null, q("x\"y"), q("l1\nl2"), q(" pad")}});
        const Result r = run({QStringLiteral("export"), db});
        QCOMPARE(r.status, 0);
        // Splitting at the line feed leaves the carriage return on the end of the piece, which is
        // why the expected header below ends in \r.
        const QList<QByteArray> lines = r.out.split('\n');
        QCOMPARE(lines[0], QByteArray("Full Name,Phone,EMail,Address,Description\r"));
        // Records end in CR LF, while the line break inside the quoted address stays a bare LF, as
        // it is stored.
        QVERIFY(r.out.endsWith("\"A, B\",,\"x\"\"y\",\"l1\nl2\",\" pad\"\r\n"));
    }

    void vcardExportForm()
    {
        QTemporaryDir dir;
        const QString db = makeDatabase(dir, QStringLiteral("d.mdb"));
        append(db, extremes());
        const QString file = dir.filePath(QStringLiteral("all.vcf"));
        // The format follows the file name.
        QCOMPARE(run({QStringLiteral("export"), QStringLiteral("--output"), file, db}).status, 0);
        const QByteArray data = readAll(file);
        QVERIFY(data.startsWith("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Varnik"));
        // The first 1 is the card of key 1, the 10 are the records of extremes(), and the last 1
        // is the note that merely contains the words. A record added to extremes() raises the 10.
        QCOMPARE(data.count("BEGIN:VCARD"), 1 + 10 + 1); // the note "BEGIN:VCARD" is a value
        // Splitting at the line feed leaves an empty piece after the last line end, which is
        // skipped. The decoding check at the end of the loop works because a broken UTF-8 sequence
        // decodes to U+FFFD, which encodes to other bytes than those read.
        for (const QByteArray &line : data.split('\n')) {
            if (line.isEmpty())
                continue;
            QVERIFY2(line.endsWith('\r'), line.constData());
            // The carriage return is still attached to the line and does not count towards the
            // limit, hence the minus 1.
            QVERIFY2(line.size() - 1 <= 75, line.constData()); // folded at 75 octets
            // No line breaks inside a UTF-8 sequence.
            QVERIFY(QString::fromUtf8(line).toUtf8() == line);
        }
        // An address with line breaks is written twice: in the LABEL parameter, where a break is
        // ^n, and in the third part of ADR, where it is \n. The search works because the whole
        // line is 51 octets long; a text that went past 75 would be folded and no longer be found
        // in one piece.
        QVERIFY(data.contains("ADR;LABEL=\"line 1^nline 2^n\":;;line 1\\nline 2\\n;;;;\r\n"));
        // A semicolon is escaped only in compound values (ADR); a comma always.
        QVERIFY(data.contains("NOTE:semi;colons;;and\\,\\,commas\r\n"));
        QVERIFY(data.contains("X-ZORVEK-EMPTY:TRUE\r\n")); // the record without any text
        // The value is marked as text, so a stored phone that itself begins with "tel:" is written
        // out unchanged.
        QVERIFY(data.contains("TEL;VALUE=text:tel:+1 555 0102\r\n"));
        // The escape \n stands for a line break without telling CR LF from LF, so a name with CR
        // LF needs a property of its own to come back byte for byte.
        QVERIFY(data.contains("X-ZORVEK-TXT0:")); // the CR LF name, carried exactly
        QVERIFY(data.contains("FN:\r\n"));        // a Null name: FN is required
    }

    // Semicolons escaped only in compound values in 4.0, everywhere in 3.0; commas, backslashes
    // and line breaks always.
    void vcardExportEscapes_data()
    {
        // The second column lists the lines between BEGIN:VCARD and END:VCARD, in order. The test
        // compares the whole output, so an added, missing or moved property fails it.
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArrayList>("lines");
        // N is derived from the single name field by splitting at the comma: "Lee;Ann, Dr." gives
        // the family part "Lee;Ann" and the given part "Dr.". Since N is compound, the semicolon
        // within the family part is escaped, while the one between the two parts is not.
        QTest::newRow("4.0") << QStringLiteral("vcard")
                             << QByteArrayList{
                                    "VERSION:4.0",
                                    "FN:Lee;Ann\\, Dr.",
                                    "N:Lee\\;Ann;Dr.;;;",
                                    "TEL;VALUE=text:555;ext 1",
                                    "EMAIL:a;b@example.com",
                                    "ADR;LABEL=\"1;2 Road^nTown\":;;1\\;2 Road\\nTown;;;;",
                                    "NOTE:x;y\\\\z"};
        // Besides the escapes, two things differ from 4.0: TEL has no VALUE parameter, and the
        // address label is a LABEL property after ADR instead of a parameter of it.
        QTest::newRow("3.0") << QStringLiteral("vcard3")
                             << QByteArrayList{"VERSION:3.0",
                                               "FN:Lee\\;Ann\\, Dr.",
                                               "N:Lee\\;Ann;Dr.;;;",
                                               "TEL:555\\;ext 1",
                                               "EMAIL:a\\;b@example.com",
                                               "ADR:;;1\\;2 Road\\nTown;;;;",
                                               "LABEL:1\\;2 Road\\nTown",
                                               "NOTE:x\\;y\\\\z"};
    }
    void vcardExportEscapes()
    {
        QFETCH(QString, format);
        QFETCH(QByteArrayList, lines);
        QTemporaryDir dir;
        const QString db = makeDatabase(dir, QStringLiteral("d.mdb"));
        // Removes key 1 too, so that the export is exactly one card and can be compared as a
        // whole.
        sql(db, "DELETE FROM TBL_PERSON");
        append(db, {{q("Lee;Ann, Dr."), q("555;ext 1"), q("a;b@example.com"), q("1;2 Road\nTown"),
                     q("x;y\\z")}});
        const Result r = run({QStringLiteral("export"), QStringLiteral("--format"), format, db});
        QCOMPARE(r.status, 0);
        QByteArrayList expected{"BEGIN:VCARD"};
        // The empty last element makes join() put a CR LF after END:VCARD as well.
        expected << lines << "END:VCARD"
                 << "";
        QCOMPARE(r.out, expected.join("\r\n"));
    }

    // A fold right after '=' in an address that holds the words "quoted-printable" is a fold,
    // not a soft line break.
    void vcardFoldAfterEquals()
    {
        QTemporaryDir dir;
        const QString from = makeDatabase(dir, QStringLiteral("from.mdb"));
        // The lengths are chosen so that the fold lands right after the first '='. ADR;LABEL="
        // takes 11 octets, the words with their blank 17 and the x's 45, which makes 73; 'r' is
        // the 74th and '=' the 75th, the last that fits on the line. Rewording the text or
        // changing how the line begins moves the fold, and the number of x's must then change with
        // it.
        const QByteArray address = "quoted-printable " + QByteArray(45, 'x') + "r=s=t";
        append(from, {{q("Q"), Null, Null, address, Null}});
        const QString file = dir.filePath(QStringLiteral("q.vcf"));
        QCOMPARE(run({QStringLiteral("export"), QStringLiteral("--output"), file, from}).status, 0);
        // Confirms that the export really has the awkward shape, without which the import below
        // would prove nothing. Read as a quoted-printable soft break, the '=' and the line end
        // would both vanish and the address would come back damaged.
        QVERIFY(readAll(file).contains("r=\r\n s=t\"")); // folded after the '='
        const QString to = makeDatabase(dir, QStringLiteral("to.mdb"));
        QCOMPARE(run({QStringLiteral("import"), file, to}).status, 0);
        COMPARE_ROWS(rows(from), rows(to));
    }

    // The expected rows leave out key 1 and so begin at key 2. The "ignored" text is searched for
    // in the messages of the import; a row with QByteArray() puts no demand on them.
    void importContactExports_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("ignored");
        QTest::addColumn<Rows>("expected");
        // Shows where the parts of a contact go that have no field of their own: they follow the
        // note in the Description, one to a line, each after its label. Address parts are joined
        // with line breaks. A contact with nothing for a field gets Null there, not an empty text.
        QTest::newRow("Google CSV, BOM, CRLF")
            << QStringLiteral("google.csv")
            << QByteArray("columns put into the Description, labelled: Phonetic First Name, "
                          "Birthday, Labels\n")
            << Rows{row(2, {q("Jürgen Weiß"), q("+49 30 555 0101"), q("juergen@example.de"),
                            q("Hauptstraße 4\n10115 Berlin\nDeutschland"),
                            q("Met at the fair, 2019\nWork e-mail: jw@example.com\n"
                              "Phonetic First Name: Yurugen\nNickname: Jü\n"
                              "Organisation: Example GmbH\nBirthday: 1970-01-02")}),
                    row(3, {q("Acme"), q("555-0102"), Null, q("1 Elm St\nDover\nDE\n19901"), Null}),
                    row(4, {q("Zoë Anne Ó Briain"), Null, q("zoe@example.ie"), Null, Null})};
        QTest::newRow("Outlook CSV, all quoted")
            << QStringLiteral("outlook.csv")
            << QByteArray("columns put into the Description, labelled: Title\n")
            << Rows{row(2, {q("Ayşe Yılmaz"), q("+90 212 555 0103"), q("ayse@example.com.tr"),
                            q("Çiçek Sokak 5\nİstanbul\n34000\nTürkiye"),
                            q("Line one\nLine two\nMobile: +90 555 0104\nTitle: Dr.\n"
                              "Organisation: Örnek A.Ş.")}),
                    row(3, {q("Bob Stone Jr."), q("555-0105"), q("bob2@example.com"),
                            q("1 Works Rd\nLeeds\nLS1 1AA"), Null})};
        // The expected message stops after a comma and a blank, so only the start of the list of
        // columns is fixed here, not the names that follow.
        QTest::newRow("Thunderbird CSV, LF, trailing commas")
            << QStringLiteral("thunderbird.csv")
            << QByteArray("columns put into the Description, labelled: Screen Name, Job Title, ")
            << Rows{row(2, {q("Олег Орлов"), q("+7 495 555-01-06"), q("oleg@example.ru"),
                            q("ул. Садовая 1\nкв. 2\nМосква\n101000\nРоссия"),
                            q("Note with \"quotes\"\nFax: +7 495 555-99-99")})};
        // When a card has a second number, as the first one here, only one goes into Phone; the
        // home number is kept in the Description under the label "Home phone". The vCard 3.0 row
        // below expects the same.
        QTest::newRow("vCard 2.1, quoted-printable UTF-8 and Latin-1")
            << QStringLiteral("phone-2.1.vcf") << QByteArray()
            << Rows{row(2, {q("Jörg Müller"), q("+49 170 5550107"), q("joerg@example.de"),
                            q("Schloßplatz 1\n50667 Köln\nDeutschland"),
                            q("Erste Zeile\nZweite Zeile mit einem sehr langen Text, der "
                              "umgebrochen wird\nHome phone: +49 30 5550108")}),
                    row(3, {q("José Ibáñez"), q("+34 91 555 0109"), Null,
                            q("Calle Mayor 3\n28013 Madrid\nEspaña"), q("Café con leche")}),
                    row(4, {q("Price € 5"), q("555-0110"), Null, Null, Null})};
        QTest::newRow("vCard 3.0, TYPE=, groups, folding")
            << QStringLiteral("contacts-3.0.vcf") << QByteArray()
            << Rows{
                   row(2, {q("Agnieszka Kowalczyk"), q("+48 600 555 010"),
                           q("agnieszka@example.pl"), q("ul. Długa 5, m. 3\n80-001 Gdańsk\nPolska"),
                           q("Pierwsza linia\nDruga linia; z średnikiem, i przecinkiem\\koniec\n"
                             "Home phone: +48 22 555 0111\nOrganisation: Przykład Sp. z o.o.")}),
                   row(3, {q("Νίκος Παπαδόπουλος με ένα πολύ μακρύ όνομα που διπλώνεται στη "
                             "γραμμή"),
                           q("+30 21 0555 0112"), Null, Null, Null})};
        // The phone is expected without a "tel:" prefix and with its hyphens kept. This is the
        // reverse of a number marked as text, whose prefix is part of the value.
        QTest::newRow("vCard 4.0, tel: URI, LABEL, N only, empty card")
            << QStringLiteral("contacts-4.0.vcf") << QByteArray()
            << Rows{row(2, {q("Ahmad Karimi"), q("+98-21-5555-0113"), q("ahmad@example.ir"),
                            q("خیابان آزادی ۱۲\nتهران\nایران"),
                            q("Social profile: https://example.com/u")}),
                    row(3, {q("Ms. Hanako Tanaka"), Null, Null, Null, q("大学の友人")})};
    }
    void importContactExports()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, ignored);
        QFETCH(Rows, expected);
        QTemporaryDir dir;
        const QString db = makeDatabase(dir, QStringLiteral("d.mdb"));
        const Rows before = rows(db);

        // A dry run lists the records and changes nothing.
        const Result dry =
            run({QStringLiteral("import"), QStringLiteral("--dry-run"), fixture(file), db});
        QCOMPARE(dry.status, 0);
        // The listing on standard output is CSV with the program's own header, also when the input
        // is a vCard file. The count and the notice go to standard error.
        QVERIFY(dry.out.startsWith("Full Name,Phone,EMail,Address,Description\r\n"));
        const QByteArray count = QByteArray::number(qsizetype(expected.size()));
        // The text stops at "record", so it matches both the singular for one contact and the
        // plural for several.
        QVERIFY2(dry.err.contains("would add " + count + " record"), dry.err.constData());
        QVERIFY(dry.err.contains("dry run: nothing written"));
        COMPARE_ROWS(before, rows(db));

        const Result r = run({QStringLiteral("import"), fixture(file), db});
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY2(r.err.contains(ignored), r.err.constData());
        // The rows that were there must come first and be unchanged, followed by the new ones in
        // file order.
        Rows all = before;
        all.insert(all.end(), expected.begin(), expected.end());
        COMPARE_ROWS(all, rows(db));
    }

    // Contacts saved as UTF-16 (with a byte-order mark) are read as well.
    void importUtf16_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("littleEndian");
        QTest::newRow("csv LE") << QStringLiteral("a.csv") << true;
        QTest::newRow("vcard BE") << QStringLiteral("a.vcf") << false;
    }
    void importUtf16()
    {
        QFETCH(QString, name);
        QFETCH(bool, littleEndian);
        QTemporaryDir dir;
        const QString db = makeDatabase(dir, QStringLiteral("d.mdb"));
        const QString text = name.endsWith(u"csv")
                                 ? QStringLiteral("Full Name,Phone\r\nŞebnem 𝄞,555\r\n")
                                 : QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Şebnem "
                                                  "𝄞\r\nTEL:555\r\nEND:VCARD\r\n");
        // The mark is U+FEFF in the same byte order as the text after it: FF FE for little endian,
        // FE FF for big endian.
        QByteArray bytes = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
        // Iterating over a QString gives UTF-16 code units, not characters. The clef U+1D11E thus
        // comes as the two units D834 and DD1E, written in little endian as 34 D8 1E DD, so the
        // input also tests that surrogate pairs are put together again.
        for (const QChar c : text) {
            const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
            bytes.append(littleEndian ? lo : hi).append(littleEndian ? hi : lo);
        }
        const QString file = dir.filePath(name);
        writeAll(file, bytes);
        const Result r = run({QStringLiteral("import"), file, db});
        QVERIFY2(r.status == 0, r.err.constData());
        const Rows rs = rows(db);
        // Key 1 and the one imported contact.
        QCOMPARE(rs.size(), std::size_t(2));
        QCOMPARE(*rs[1].txt[0], q("Şebnem 𝄞"));
        QCOMPARE(*rs[1].txt[1], q("555"));
    }

    void csvShapes_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Rows>("expected");
        // Blank lines before the header and between records are passed over. The line holding only
        // "" is a record without any text, and under this header it adds nothing and uses up no
        // key: B directly follows A as key 3.
        QTest::newRow("blank lines, and \"\" as a record without text")
            << q("\r\n\nFull Name\nA\n\n\"\"\r\n\r\nB")
            << Rows{row(2, {q("A"), Null, Null, Null, Null}),
                    row(3, {q("B"), Null, Null, Null, Null})};
        // The same kind of record is kept under the full header of the program's own export.
        // Otherwise a row made up of Nulls would be lost in a round trip.
        QTest::newRow("our own header keeps a row without text")
            << q("Full Name,Phone,EMail,Address,Description\n,,,,\nA,,,,")
            << Rows{row(2, {Null, Null, Null, Null, Null}),
                    row(3, {q("A"), Null, Null, Null, Null})};
        QTest::newRow("lone CR line ends") << q("Full Name,Phone\rA,1\rB,2")
                                           << Rows{row(2, {q("A"), q("1"), Null, Null, Null}),
                                                   row(3, {q("B"), q("2"), Null, Null, Null})};
        // No line end follows the fourth comma. The fifth field still has to be counted, as an
        // empty one.
        QTest::newRow("empty last field at the very end")
            << q("Full Name,Phone,EMail,Address,Description\r\nx,,,,")
            << Rows{row(2, {q("x"), Null, Null, Null, Null})};
        // Under a header such as this, both CR LF and a lone CR inside a field become LF. The
        // program's own export is treated differently: the "csv extremes" round trip expects both
        // to come back exactly.
        QTest::newRow("CR LF inside a quoted field of another program's export")
            << q("Name,Notes\r\nA,\"x\r\ny\rz\"\r\n")
            << Rows{row(2, {q("A"), Null, Null, Null, q("x\ny\nz")})};
        // A file without records is no error: the status is 0 and the database keeps just its key
        // 1.
        QTest::newRow("header only") << q("Full Name,Phone,EMail,Address,Description") << Rows{};
    }
    void csvShapes()
    {
        QFETCH(QByteArray, content);
        QFETCH(Rows, expected);
        QTemporaryDir dir;
        const QString db = makeDatabase(dir, QStringLiteral("d.mdb"));
        const QString file = dir.filePath(QStringLiteral("in.csv"));
        writeAll(file, content);
        const Result r = run({QStringLiteral("import"), file, db});
        QVERIFY2(r.status == 0, r.err.constData());
        Rows rs = rows(db);
        // Drops key 1, which is in any new database, so that the expected rows need to list only
        // what was imported.
        rs.erase(rs.begin());
        COMPARE_ROWS(expected, rs);
    }

    void badInput_data()
    {
        // The name decides by its extension whether the content is tried as CSV or vCard, and it
        // must also appear in the error. The options are placed between the command and the file.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QStringList>("options");
        const QStringList strict{QStringLiteral("--strict")};
        const QStringList utf8{QStringLiteral("--strict"), QStringLiteral("--encoding"),
                               QStringLiteral("UTF-8")};
        QByteArray good = "Full Name,Phone,EMail,Address,Description\r\n";
        for (int i = 0; i < 500; ++i)
            good += "Person " + QByteArray::number(i) + ",555,,,\r\n";
        QTest::newRow("csv unclosed quote") << q("a.csv") << good + "\"Open,555,,,\r\nmore\r\n"
                                            << q("line 502: a quoted field") << QStringList();
        // The byte E9 announces a sequence of three bytes in UTF-8, but a comma follows. The
        // encoding is named in the options so that the bytes are judged as UTF-8 and not read in
        // another encoding.
        QTest::newRow("csv invalid UTF-8") << q("a.csv") << good + "Caf\xe9,,,,\r\n"
                                           << q("line 502: not valid UTF-8") << utf8;
        // In Shift_JIS the byte 81 begins a two-byte character, and 20 is not allowed as its
        // second byte.
        QTest::newRow("csv not valid in the encoding named")
            << q("a.csv") << good + "\x81\x20,,,,\r\n"
            << q("line 502: not valid Shift_JIS text")
            << QStringList{QStringLiteral("--encoding"), QStringLiteral("shift_jis")};
        // The length is given because the literal contains a NUL: x, NUL, y, four commas, CR and
        // LF make 9 bytes. Without it the content would end after the x.
        QTest::newRow("csv NUL") << q("a.csv") << good + QByteArray("x\0y,,,,\r\n", 9)
                                 << q("line 502: a NUL character") << QStringList();
        QTest::newRow("csv too many fields")
            << q("a.csv") << good + "a,b,c,d,e,f\r\n"
            << q("line 502: 6 fields, but the header has 5") << QStringList();
        QTest::newRow("csv too few fields (--strict)") << q("a.csv") << good + "a,b\r\n"
                                                       << q("line 502: 2 fields") << strict;
        QTest::newRow("csv text after quote")
            << q("a.csv") << good + "\"a\"b,,,,\r\n"
            << q("line 502: text after the closing quote") << QStringList();
        QTest::newRow("csv unknown header") << q("a.csv") << q("Colour,Size\r\nred,XL\r\n")
                                            << q("none of the known columns") << QStringList();
        QTest::newRow("csv empty")
            << q("a.csv") << QByteArray() << q("the file is empty") << QStringList();
        QByteArray cards;
        for (int i = 0; i < 100; ++i)
            cards +=
                "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:P" + QByteArray::number(i) + "\r\nEND:VCARD\r\n";
        // As with the open quote, the place named is the line where the unfinished card begins,
        // not the end of the file.
        QTest::newRow("vcard without END (cut short)")
            << q("a.vcf") << cards + "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cut"
            << q("card 101, line 401: the card that begins here has no END:VCARD") << QStringList();
        QTest::newRow("vcard invalid UTF-8")
            << q("a.vcf") << cards + "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Caf\xe9\r\nEND:VCARD\r\n"
            << q("card 101, line 403: the value is not valid UTF-8") << utf8;
        QTest::newRow("vcard version")
            << q("a.vcf") << q("BEGIN:VCARD\r\nVERSION:5.0\r\nEND:VCARD\r\n")
            << q("unsupported vCard version \"5.0\"") << QStringList();
        QTest::newRow("vcard outside a card") << q("a.vcf") << cards + "FN:Stray\r\n"
                                              << q("line 401: text outside a card") << strict;
        QTest::newRow("vcard not a property")
            << q("a.vcf") << q("BEGIN:VCARD\r\nVERSION:4.0\r\njunk\r\nEND:VCARD\r\n")
            << q("card 1, line 3: not a property line") << strict;
        QTest::newRow("vcard unknown charset")
            << q("a.vcf") << q("BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=X-NOPE:a\r\nEND:VCARD\r\n")
            << q("unknown character set \"X-NOPE\"") << strict;
        QTest::newRow("vcard none")
            << q("a.vcf") << q("\r\n\r\n") << q("no vCard in the file") << QStringList();
        // The bytes look random but are computed from the index, so they are the same on each run
        // and a failure can be repeated. The product is unsigned and may wrap around without harm.
        QByteArray random;
        for (int i = 0; i < 4000; ++i)
            random += char((i * 2654435761u) >> 13);
        QTest::newRow("random bytes as csv")
            << q("a.csv") << random << q("a.csv: line") << QStringList();
        QTest::newRow("random bytes as vcard")
            << q("a.vcf") << random << q("text outside a card") << QStringList();
    }
    // A clear error naming the place, a non-zero status, and the database as it was. Lines
    // that are skipped with a warning by default are refused with --strict.
    void badInput()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, message);
        QFETCH(QStringList, options);
        QTemporaryDir dir;
        const QString db = makeDatabase(dir, QStringLiteral("d.mdb"), 10);
        const QString file = dir.filePath(QString::fromLatin1(name));
        writeAll(file, content);
        // The state is taken as a hash and a folder listing, not as rows, so any change to the
        // database file or a new file beside it is noticed.
        const QByteArray before = hashOf(db);
        const QStringList listed = entries(dir.path());
        const Result r = run(QStringList{QStringLiteral("import")} << options << file << db);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(message), r.err.constData());
        QVERIFY2(r.err.contains(name), r.err.constData());
        QCOMPARE(hashOf(db), before);
        QCOMPARE(entries(dir.path()), listed); // no journal left behind
        // A dry run has to refuse the same input with the same status. Otherwise it could promise
        // an import that then fails.
        QCOMPARE(run(QStringList{QStringLiteral("import"), QStringLiteral("--dry-run")}
                     << options << file << db)
                     .status,
                 1);
    }

    // The kind selects how badDatabase() prepares d.mdb. Both commands go through the same six
    // kinds and must give the same message for each.
    void badDatabase_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("message");
        for (const char *command : {"import", "export"}) {
            const QString c = QString::fromLatin1(command);
            QTest::newRow((QByteArray(command) + " missing").constData())
                << c << QStringLiteral("missing")
                << q("the file does not exist. To create a new phone book, run:");
            QTest::newRow((QByteArray(command) + " folder").constData())
                << c << QStringLiteral("folder") << q("it is a folder, not a file");
            QTest::newRow((QByteArray(command) + " jet").constData())
                << c << QStringLiteral("jet") << q("zorvek-phonebook-db convert");
            QTest::newRow((QByteArray(command) + " text").constData())
                << c << QStringLiteral("text") << q("not a phone book database");
            QTest::newRow((QByteArray(command) + " other table").constData())
                << c << QStringLiteral("other") << q("TBL_PERSON");
            QTest::newRow((QByteArray(command) + " truncated").constData())
                << c << QStringLiteral("truncated") << q("the file is cut off");
        }
        // Here the database is good and the input file is absent. This applies to import alone,
        // since export reads no input file.
        QTest::newRow("import missing input")
            << QStringLiteral("import") << QStringLiteral("noinput") << q("cannot open");
    }
    void badDatabase()
    {
        QFETCH(QString, command);
        QFETCH(QString, kind);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("d.mdb"));
        const QString csv = dir.filePath(QStringLiteral("in.csv"));
        writeAll(csv, "Full Name\r\nX\r\n");
        // "missing" has no branch, so no d.mdb is made for it. For "truncated" the 3000 records
        // serve to bring the file above 200000 bytes: resize() lengthens a file that is shorter
        // than the size asked for, and then nothing would be cut off.
        if (kind == u"folder")
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("d.mdb")));
        else if (kind == u"jet")
            QVERIFY(QFile::copy(fixture(QStringLiteral("node-adodb/node-adodb.mdb")), db));
        else if (kind == u"text")
            writeAll(db, "hello");
        else if (kind == u"other")
            sql(db, "CREATE TABLE T(A)");
        else if (kind == u"noinput")
            makeDatabase(dir, QStringLiteral("d.mdb"));
        else if (kind == u"truncated")
            QVERIFY(QFile::resize(makeDatabase(dir, QStringLiteral("d.mdb"), 3000), 200000));
        const QStringList listed = entries(dir.path());
        // A missing database or a folder has no content to hash. The empty value makes the last
        // check skip these kinds.
        const QByteArray before = QFileInfo(db).isFile() ? hashOf(db) : QByteArray();
        QStringList args{command};
        if (command == u"import")
            args << (kind == u"noinput" ? dir.filePath(QStringLiteral("none.csv")) : csv);
        args << db;
        const Result r = run(args);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(message), r.err.constData());
        // For the missing database this also shows that none was created. SQLite creates an absent
        // file by default when a connection opened for writing first writes to it, so the tool
        // must not let that happen.
        QCOMPARE(entries(dir.path()), listed);
        if (!before.isEmpty())
            QCOMPARE(hashOf(db), before);
    }

    // A file another program is writing, and one this user may not write.
    void importNeedsAWritableFile()
    {
        QTemporaryDir dir;
        // QTemporaryDir makes a folder only its owner may enter. Others get leave to read and
        // enter it, but not to write, which the last case below relies on.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) |
                                                      QFileDevice::ExeOther |
                                                      QFileDevice::ReadOther));
        const QString db = makeDatabase(dir, QStringLiteral("d.mdb"), 3);
        const QString csv = dir.filePath(QStringLiteral("in.csv"));
        writeAll(csv, "Full Name\r\nNew\r\n");
        const QByteArray before = hashOf(db);
        {
            // BEGIN IMMEDIATE takes SQLite's write lock at once, without changing anything. The
            // connection stays open while the tool runs, so the import meets a file that can be
            // read but not written.
            sqlite3 *writer = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(db).constData(), &writer), SQLITE_OK);
            QCOMPARE(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            const Result busy = run({QStringLiteral("import"), csv, db});
            // The lock is released and the connection closed before the results are checked,
            // because a failing QCOMPARE returns from the function and would skip the clean-up.
            sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(writer);
            QCOMPARE(busy.status, 1);
            QVERIFY2(busy.err.contains("another program is writing to the file"),
                     busy.err.constData());
            QCOMPARE(hashOf(db), before);
        }
        if (::geteuid() != 0)
            ZORVEK_SKIP_OR_FAIL_IN_CI("the read-only case needs root, to run the tool as nobody");
        // The given set replaces the old permissions, so this takes away the right to write. Root
        // is not held back by permission bits, which is why the tool has to run as another user to
        // meet them.
        QVERIFY(QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ReadOther));
        // The input must be readable for that user, or the import would fail over the CSV file and
        // not over the database.
        QVERIFY(QFile::setPermissions(csv, QFileDevice::ReadOwner | QFileDevice::ReadOther));
        // A copy of the tool inside the folder: the build folder may lie where nobody cannot
        // reach it (under /root, say).
        const QString tool = dir.filePath(QStringLiteral("zorvek-phonebook-db"));
        QVERIFY(QFile::copy(toolPath(), tool));
        QVERIFY(QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                QFileDevice::ReadOther | QFileDevice::ExeOther));
        // Runs the import as the user nobody and returns its exit code and error output. runuser
        // passes on the exit code of the command it starts, so the value is the tool's own.
        const auto asNobody = [&] {
            QProcess p;
            p.start(QStringLiteral("runuser"),
                    {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), tool,
                     QStringLiteral("import"), csv, db});
            // QVERIFY returns without a value, which does not fit a lambda that returns a pair, so
            // it gets a small lambda of its own. If it fails, the test is marked as failed but the
            // outer lambda still carries on to its return.
            [&] { QVERIFY(p.waitForFinished(60000)); }();
            return std::pair{p.exitCode(), p.readAllStandardError()};
        };
        // Said in the phone book's words: who may not write what, and how to put it right.
        const auto [status, err] = asNobody();
        QCOMPARE(status, 1);
        QVERIFY2(err.contains("you (user nobody) may not write to the file or in its folder"),
                 err.constData());
        QCOMPARE(hashOf(db), before);
        // The file writable, its folder (where the journal goes) not.
        QVERIFY(QFile::setPermissions(db, QFile::permissions(db) | QFileDevice::WriteOther));
        // Only the folder now stands in the way: it was opened to others for reading and entering,
        // not for writing. The message must therefore name the folder alone, where the first run
        // named the file as well.
        const auto [folderStatus, folderErr] = asNobody();
        QCOMPARE(folderStatus, 1);
        QVERIFY2(folderErr.contains("you (user nobody) may not write in its folder"),
                 folderErr.constData());
        // SQLite's own wording for this failure must not reach the user.
        QVERIFY2(!folderErr.contains("readonly database"), folderErr.constData());
        QCOMPARE(hashOf(db), before);
    }

    // An export to a file replaces it only once complete; a failed export leaves it alone.
    void exportReplacesFileWhole()
    {
        QTemporaryDir dir;
        const QString db = makeDatabase(dir, QStringLiteral("d.mdb"), 5);
        const QString out = dir.filePath(QStringLiteral("out.csv"));
        writeAll(out, "old content");
        // The source does not exist, so the export fails after the output has been named but
        // before there is anything to put in it.
        QCOMPARE(run({QStringLiteral("export"), QStringLiteral("--output"), out,
                      dir.filePath(QStringLiteral("missing.mdb"))})
                     .status,
                 1);
        QCOMPARE(readAll(out), QByteArray("old content"));
        const QByteArray database = readAll(db);
        // Naming the database as its own output is refused with status 2, unlike the 1 of an
        // export that fails. The comparison of the bytes shows that the refusal comes before
        // anything is written.
        const Result itself = run({QStringLiteral("export"), QStringLiteral("--output"), db, db});
        QCOMPARE(itself.status, 2);
        QVERIFY(itself.err.contains("the output file is the database itself"));
        QCOMPARE(readAll(db), database);
        QCOMPARE(run({QStringLiteral("export"), QStringLiteral("--output"), out, db}).status, 0);
        QVERIFY(readAll(out).startsWith("Full Name,"));
        // After two failed exports and one that succeeded, the folder holds just these two files,
        // so no partial or temporary output stays behind.
        QCOMPARE(entries(dir.path()),
                 (QStringList{QStringLiteral("d.mdb"), QStringLiteral("out.csv")}));
    }

    // A record exactly equal to key 1 (the author's entry, as any export holds it) is skipped
    // once: the first copy in the file, not every copy.
    void protectedRecordSkippedOnce_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("csv") << QStringLiteral("csv");
        QTest::newRow("vcard") << QStringLiteral("vcard");
    }
    void protectedRecordSkippedOnce()
    {
        QFETCH(QString, format);
        QTemporaryDir dir;
        const QString db = makeDatabase(dir, QStringLiteral("d.mdb"));
        const Result exported =
            run({QStringLiteral("export"), QStringLiteral("--format"), format, db});
        QCOMPARE(exported.status, 0);
        // The author's entry three times: the export, then two more copies of its record (a
        // CSV file without its header line).
        QByteArray again = exported.out;
        // Cuts through the first line feed, which ends the header. Repeated in the middle of the
        // file, the header would be read as a record. A vCard file has no header and can be
        // repeated as it is.
        if (format == u"csv")
            again = again.mid(again.indexOf('\n') + 1);
        const QString file = dir.filePath(QStringLiteral("in.") + format);
        writeAll(file, exported.out + again + again);
        const Row author = rows(db).front();

        const Result r = run({QStringLiteral("import"), file, db});
        QVERIFY2(r.status == 0, r.err.constData());
        // Of the three copies in the file the first is skipped and the other two are added, so the
        // message must come exactly once.
        QCOMPARE(r.err.count("skipped, the same as the protected record (key 1)"), 1);
        Row copy = author;
        Rows expected{author};
        // The two further copies get keys 2 and 3, with the same texts as key 1.
        for (std::int64_t key : {2, 3}) {
            copy.key = key;
            expected.push_back(copy);
        }
        COMPARE_ROWS(expected, rows(db));
    }

    // New keys after the highest ever given; key 1 untouched even when it differs.
    void importAppendsWithNewKeys()
    {
        QTemporaryDir dir;
        const QString db = makeDatabase(dir, QStringLiteral("d.mdb"), 3);
        // The sample leaves keys 1 to 4, and this removes the highest. An import that took the
        // largest key present plus one would reuse 4; the test expects 5, so the deleted key has
        // to be remembered.
        sql(db, "DELETE FROM TBL_PERSON WHERE TBL_PERSON_ID = 4");
        const Row author = rows(db).front();
        const QString csv = dir.filePath(QStringLiteral("in.csv"));
        // The first record differs from key 1 in its phone, so it does not count as a copy of it.
        // It has to be added as a new record, neither skipped nor written over key 1.
        writeAll(csv, "Full Name,Phone,EMail,Address,Description\r\n"
                      "Varnik Haldoran,other,,,\r\nNew,,,,\r\n");
        QCOMPARE(run({QStringLiteral("import"), csv, db}).status, 0);
        const Rows rs = rows(db);
        QCOMPARE(rs.front(), author);
        // Keys 1, 2 and 3 remain and 5 and 6 are new, which makes five rows, with the first new
        // one at index 3.
        QCOMPARE(rs.size(), std::size_t(5));
        QCOMPARE(rs[3].key, 5);
        QCOMPARE(*rs[3].txt[1], QByteArray("other"));
        QCOMPARE(rs[4].key, 6);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The class is declared in this
// source file and not in a header, so the code moc generates for it has to be included after it.
QTEST_GUILESS_MAIN(TstExchange)
#include "tst_exchange.moc"
