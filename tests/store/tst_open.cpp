// Opening phone book files: every kind of bad file is refused with a clear report and left
// exactly as it was; good files open, and the "in use" lock follows the connection.

#include "fixture.h"

#include "store/inuse.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <map>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace storefixture;

namespace {

// Each value names one way to spoil a phone book file. makeBad turns it into bytes on disk,
// badFile_data pairs it with the expected error number and wording, and badFile checks the
// refusal, so a new kind needs both a case in the switch and a data row.
enum class Bad {
    Missing,
    Folder,
    Empty,
    RandomBytes,
    Jet,
    Ace,
    TextFile,
    HeaderOnly,
    Truncated,
    TruncatedMidPage,
    DamagedPages,
    DamagedSchema,
    LastLeafOverFirst,
    LeafOverLaterLeaf,
    LeavesSwapped,
    NoTable,
    View,
    MissingColumn,
    TextKey,
    NoPrimaryKey,
    KeyTooLarge,
    KeysFarApart,
};

// Used in the number column where SQLite itself finds the damage. Which result code comes up then
// depends on the bytes that were hit, so badFile accepts either of two codes for it. The value
// also selects the repair advice over the advice to make a new phone book.
constexpr int AnySqliteCorrupt = -1;

// Only TXT0 and TXT3 are set, the other texts stay unset. Callers ask for 3000 rows so that the
// table spreads over many pages, which the page-level damage below depends on.
std::vector<Row> manyRows(int count)
{
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i) {
        Row r;
        r.setText(0, QStringLiteral("Person number %1").arg(i));
        r.setText(3, QStringLiteral("Street %1\nTown").arg(i));
        rows.push_back(r);
    }
    return rows;
}

// Builds the file at `path` in the state that `kind` asks for. Damaged kinds start from a sound
// book, whose bytes are read, changed in memory and written back, so nothing but the intended
// damage differs from a good file.
void makeBad(Bad kind, const QString &path)
{
    switch (kind) {
    case Bad::Missing:
        break;
    case Bad::Folder:
        QDir().mkpath(path);
        break;
    case Bad::Empty:
        write(path, {});
        break;
    case Bad::RandomBytes: {
        QByteArray b(5000, '\0');
        // The fixed seed gives the same 5000 bytes on every run, so a failure can be repeated.
        QRandomGenerator gen(42);
        for (char &c : b)
            c = char(gen.bounded(256));
        write(path, b);
        break;
    }
    case Bad::Jet:
    case Bad::Ace: {
        // Bytes 0 to 3 become 00 01 00 00 and the name follows at offset 4. Both names are 15
        // characters long, the length being replaced, so the array keeps its 4096 bytes.
        QByteArray b(4096, '\0');
        b[0] = 0;
        b[1] = 1;
        b.replace(4, 15, kind == Bad::Jet ? "Standard Jet DB" : "Standard ACE DB");
        write(path, b);
        break;
    }
    case Bad::TextFile:
        write(path, "Name;Phone\nAnna;555 0100\n");
        break;
    case Bad::HeaderOnly:
        // The length is given because the text holds zero bytes, at which a plain C string would
        // end. The 18 bytes are SQLite's 16-byte signature with its closing zero, then the page
        // size 0x1000, which is 4096. The file stops there, inside the 100-byte header.
        write(path, QByteArray("SQLite format 3\0\x10\0", 18));
        break;
    case Bad::Truncated:
    case Bad::TruncatedMidPage:
    case Bad::DamagedPages: {
        makeBook(path, manyRows(3000));
        QByteArray b = contents(path);
        // Half the size is rounded down to whole pages: 25 pages are 102400 bytes, half is 51200,
        // and 12 pages or 49152 bytes remain. The second kind leaves 3096 bytes of the last page.
        // The third keeps the length and the header and overwrites 12288 bytes from the middle on,
        // so only reading the content can show the damage.
        if (kind == Bad::Truncated)
            b.truncate(b.size() / 2 / 4096 * 4096);
        else if (kind == Bad::TruncatedMidPage)
            b.truncate(b.size() - 1000);
        else
            for (qsizetype i = b.size() / 2; i < b.size() / 2 + 3 * 4096; ++i)
                b[i] = char(0xA5 ^ (i * 7));
        write(path, b);
        break;
    }
    case Bad::LastLeafOverFirst:
    case Bad::LeafOverLaterLeaf:
    case Bad::LeavesSwapped: {
        // One b-tree page of the table copied over another, as a faulty disk or copy does:
        // every page is well formed, only the tree's content is wrong.
        makeBook(path, manyRows(3000));
        QByteArray b = contents(path);
        const qsizetype pages = b.size() / 4096;
        // The cases below use fixed page numbers up to 10 and the last page, so these must exist
        // and be different pages. A smaller book would make a copy land on itself or outside the
        // file.
        QVERIFY(pages > 12);
        // Page numbers count from 1, as SQLite's do, so page 5 starts at byte 16384. The result is
        // a copy of the bytes, and `put` replaces exactly as many as it inserts, so the file's
        // length never changes.
        const auto page = [&](qsizetype n) { return b.mid((n - 1) * 4096, 4096); };
        const auto put = [&](qsizetype n, const QByteArray &p) {
            b.replace((n - 1) * 4096, 4096, p);
        };
        // Page 1 holds the schema, page 2 the table's root, page 3 the key counter; the
        // table's leaves follow in key order.
        if (kind == Bad::LastLeafOverFirst) {
            // The highest keys now stand where the lowest belong, and the rows of the first leaf
            // are gone.
            put(4, page(pages));
        } else if (kind == Bad::LeafOverLaterLeaf) {
            // The rows of page 5 are now in the tree twice and those of page 9 are missing.
            put(9, page(5));
        } else {
            // Page 5 must be saved before it is overwritten, or both places would end up with page
            // 10. After the swap no row is lost or doubled, so a count of rows would still be
            // right: only the order of the keys gives the damage away.
            const QByteArray five = page(5);
            put(5, page(10));
            put(10, five);
        }
        write(path, b);
        break;
    }
    case Bad::DamagedSchema: {
        makeBook(path, names({QStringLiteral("Anna")}));
        QByteArray b = contents(path);
        // The first 100 bytes are the database header and stay, so the file still presents itself
        // as SQLite. The schema's b-tree page starts right behind it: its type byte at 100 becomes
        // 0x5A ^ 0x64 = 0x3E, which is no page type SQLite has.
        for (qsizetype i = 100; i < 4096; ++i)
            b[i] = char(0x5A ^ i);
        write(path, b);
        break;
    }
    case Bad::NoTable:
        exec(path, "CREATE TABLE PEOPLE(ID INTEGER PRIMARY KEY, NAME TEXT)");
        break;
    case Bad::View:
        // The view offers every column name the real table has, so a check of the names alone
        // would accept it. It must be refused for being a view.
        exec(path, "CREATE TABLE P(ID INTEGER PRIMARY KEY, A,B,C,D,E);"
                   "CREATE VIEW TBL_PERSON AS SELECT ID AS TBL_PERSON_ID, A AS TXT0, B AS TXT1, "
                   "C AS TXT2, D AS TXT3, E AS TXT4 FROM P");
        break;
    case Bad::MissingColumn:
        exec(path, "CREATE TABLE TBL_PERSON(TBL_PERSON_ID INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "TXT0 TEXT, TXT1 TEXT, TXT2 TEXT, TXT4 TEXT)");
        break;
    case Bad::TextKey:
        exec(path, "CREATE TABLE TBL_PERSON(TBL_PERSON_ID TEXT PRIMARY KEY, "
                   "TXT0 TEXT, TXT1 TEXT, TXT2 TEXT, TXT3 TEXT, TXT4 TEXT)");
        break;
    case Bad::NoPrimaryKey:
        // The column has the right name and type, but without PRIMARY KEY it is not SQLite's row
        // key and may hold Nulls and duplicates.
        exec(path, "CREATE TABLE TBL_PERSON(TBL_PERSON_ID INTEGER, "
                   "TXT0 TEXT, TXT1 TEXT, TXT2 TEXT, TXT3 TEXT, TXT4 TEXT)");
        break;
    case Bad::KeyTooLarge:
        makeBook(path, names({QStringLiteral("Anna")}));
        // 8589934592 is 2 to the power of 33. SQLite stores it without complaint, but cut to 32
        // bits it would become 0, so it must be refused and not shortened.
        exec(path, "INSERT INTO TBL_PERSON(TBL_PERSON_ID, TXT0) VALUES(8589934592, 'Big')");
        break;
    case Bad::KeysFarApart: // the distance between them beyond 64 bits
        makeBook(path, names({QStringLiteral("Anna")}));
        // High minus Low is about 1.6e19, while a signed 64-bit number ends near 9.2e18. Code that
        // works out the span of the keys by plain subtraction would overflow before it could
        // refuse them.
        exec(path, "INSERT INTO TBL_PERSON(TBL_PERSON_ID, TXT0) VALUES(-6880792239079390768, "
                   "'Low'), (9223372036854775807, 'High')");
        break;
    }
}

} // namespace

// Qt Test runs a slot once for each row that the slot with the same name and `_data` supplies.
// Every test that needs a file makes it in a temporary folder of its own, so the tests do not
// depend on each other's order.
class TstOpen : public QObject {
    Q_OBJECT

private slots:
    void badFile_data();
    void badFile();
    void dataSource_data();
    void dataSource();
    void quotedPathWithSemicolon();
    void goodFileStaysUntouched();
    void syncTablesAreIgnored();
    void everyCopiedPageIsRefused();
    void everyRowLoadsInKeyOrder_data();
    void everyRowLoadsInKeyOrder();
    void inUseFollowsTheConnection();
    void closeIsSafeAnywhere();
    void onlyTheTableQueryIsAccepted_data();
    void onlyTheTableQueryIsAccepted();
};

void TstOpen::badFile_data()
{
    // `number` is the exact error number or AnySqliteCorrupt, and `cause` is a piece of text that
    // the report must contain. The rest of the wording is the same for whole groups of kinds and
    // is checked in badFile.
    QTest::addColumn<Bad>("kind");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("cause");

    QTest::newRow("no file") << Bad::Missing << int(store::errc::FileMissing)
                             << QStringLiteral("does not exist");
    QTest::newRow("folder") << Bad::Folder << int(store::errc::NotAFile)
                            << QStringLiteral("folder");
    QTest::newRow("0 bytes") << Bad::Empty << int(store::errc::EmptyFile)
                             << QStringLiteral("empty");
    QTest::newRow("random bytes") << Bad::RandomBytes << int(store::errc::NotADatabase)
                                  << QStringLiteral("not a phone book database");
    QTest::newRow("text file") << Bad::TextFile << int(store::errc::NotADatabase)
                               << QStringLiteral("not a phone book database");
    // Jet and ACE files share one error number. One row looks for the convert command and the
    // other for the name of the old format, so between them they check two parts of the report.
    QTest::newRow("Jet header") << Bad::Jet << int(store::errc::JetFile)
                                << QStringLiteral("zorvek-phonebook-db convert");
    QTest::newRow("ACE header") << Bad::Ace << int(store::errc::JetFile)
                                << QStringLiteral("old Access/Jet");
    QTest::newRow("SQLite header only")
        << Bad::HeaderOnly << int(store::errc::Truncated) << QStringLiteral("cut off");
    QTest::newRow("truncated SQLite")
        << Bad::Truncated << int(store::errc::Truncated) << QStringLiteral("cut off");
    QTest::newRow("truncated inside a page")
        << Bad::TruncatedMidPage << int(store::errc::Truncated) << QStringLiteral("cut off");
    QTest::newRow("damaged pages")
        << Bad::DamagedPages << AnySqliteCorrupt << QStringLiteral("the file is damaged: ");
    QTest::newRow("damaged schema page")
        << Bad::DamagedSchema << AnySqliteCorrupt << QStringLiteral("the file is damaged: ");
    QTest::newRow("last leaf over the first")
        << Bad::LastLeafOverFirst << AnySqliteCorrupt << QStringLiteral("the file is damaged: ");
    QTest::newRow("leaf over a later leaf")
        << Bad::LeafOverLaterLeaf << AnySqliteCorrupt << QStringLiteral("the file is damaged: ");
    QTest::newRow("two leaves swapped")
        << Bad::LeavesSwapped << AnySqliteCorrupt << QStringLiteral("the file is damaged: ");
    QTest::newRow("no TBL_PERSON")
        << Bad::NoTable << int(store::errc::TableMissing) << QStringLiteral("no table TBL_PERSON");
    QTest::newRow("TBL_PERSON is a view")
        << Bad::View << int(store::errc::BadSchema) << QStringLiteral("not a table");
    QTest::newRow("missing column")
        << Bad::MissingColumn << int(store::errc::BadSchema) << QStringLiteral("no column TXT3");
    QTest::newRow("text key") << Bad::TextKey << int(store::errc::BadSchema)
                              << QStringLiteral("not an integer primary key");
    QTest::newRow("no primary key") << Bad::NoPrimaryKey << int(store::errc::BadSchema)
                                    << QStringLiteral("not an integer primary key");
    QTest::newRow("key beyond 32 bits")
        << Bad::KeyTooLarge << int(store::errc::KeyOutOfRange) << QStringLiteral("32-bit");
    QTest::newRow("keys far beyond 32 bits")
        << Bad::KeysFarApart << int(store::errc::KeyOutOfRange) << QStringLiteral("32-bit");
}

void TstOpen::badFile()
{
    QFETCH(Bad, kind);
    QFETCH(int, number);
    QFETCH(QString, cause);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("database.mdb"));
    makeBad(kind, path);
    // Taken after the file was spoiled and before the store sees it, because the later comparison
    // must show what opening did to the bytes, not what makeBad did.
    const QByteArray before = contents(path);

    const auto error = openError(path);
    QVERIFY2(error, "the file was accepted");
    if (number == AnySqliteCorrupt) {
        // SQLite's extended result codes keep the primary code in the low byte. For example 267 is
        // 11 + 256, and masking gives 11, SQLITE_CORRUPT.
        const int primary = error->number() & 0xff;
        QVERIFY2(primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB,
                 qPrintable(QString::number(error->number())));
    } else {
        QCOMPARE(error->number(), number);
    }
    const QString &text = error->description();
    QVERIFY2(text.contains(cause), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("open the phone book")), qPrintable(text));
    QVERIFY2(text.contains(path), qPrintable(text));
    // A damaged file, or one cut off after its first page, may still hold records worth
    // saving: the advice is to repair it, into a copy, the file kept; for every other kind, to
    // make a new phone book.
    const bool repair =
        number == AnySqliteCorrupt || kind == Bad::Truncated || kind == Bad::TruncatedMidPage;
    const QString advice = repair ? QStringLiteral("zorvek-phonebook-db check --repair \"") + path
                                  : QStringLiteral("zorvek-phonebook-db init");
    QVERIFY2(text.contains(advice), qPrintable(text));
    // These two lines make the kinds of advice exclude each other: a report that offers repair
    // must not mention init anywhere in its text, and a report that offers init must not promise a
    // repaired copy.
    QCOMPARE(text.contains(QStringLiteral("a repaired copy beside the file")), repair);
    QCOMPARE(text.contains(QStringLiteral("init")), !repair);
    // Sentences end with one period, SQLite's text in brackets inside its sentence.
    QVERIFY2(text.endsWith(u'.') && !text.contains(QLatin1String("..")), qPrintable(text));
    // The pattern finds a bracket with SQLite's text that no period follows. "damaged (SQLite:
    // x)." passes, while "damaged. (SQLite: x) Repair it" is caught.
    QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("\\(SQLite: [^)]*\\)(?!\\.)"))),
             qPrintable(text));

    QCOMPARE(contents(path), before);
    QVERIFY(!journalLeft(path));
    if (kind == Bad::Missing)
        QVERIFY(!QFile::exists(path));
    // A refused open must also give up its mark as "in use", or the file would look occupied after
    // the failure.
    QVERIFY(!store::isOpenByPhoneBook(path));
}

void TstOpen::dataSource_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path");
    QTest::newRow("as the program builds it")
        << QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/opt/pb/database.mdb;"
                          "Persist Security Info=False")
        << QStringLiteral("/opt/pb/database.mdb");
    QTest::newRow("last item") << QStringLiteral("Provider=X;Data Source=/a b/c.mdb")
                               << QStringLiteral("/a b/c.mdb");
    // Keys match in any case, and blanks around the key, the equals sign and the value do not
    // count: " data source = /x.mdb " gives /x.mdb.
    QTest::newRow("key case and blanks")
        << QStringLiteral("provider=X; data source = /x.mdb ;Persist Security Info=False")
        << QStringLiteral("/x.mdb");
    QTest::newRow("double quotes with ;")
        << QStringLiteral("Provider=X;Data Source=\"/p;q/data.mdb\";Persist Security Info=False")
        << QStringLiteral("/p;q/data.mdb");
    // Inside quotes a doubled quote stands for one, so '/it''s/data.mdb' becomes /it's/data.mdb.
    // Here the item also comes first, without a Provider before it.
    QTest::newRow("single quotes")
        << QStringLiteral("Data Source='/it''s/data.mdb';X=1") << QStringLiteral("/it's/data.mdb");
    // Text without a data source gives an empty path and no error. QString compares a null and an
    // empty string as equal, so these rows accept either.
    QTest::newRow("none") << QStringLiteral("Provider=X;Persist Security Info=False") << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TstOpen::dataSource()
{
    QFETCH(QString, text);
    QFETCH(QString, path);
    QCOMPARE(store::dataSourceOf(text), path);
}

void TstOpen::quotedPathWithSemicolon()
{
    QTemporaryDir dir;
    // The semicolon also separates the items of a connection string. Without the quotes added
    // below, the path would end at "a".
    const QString folder = dir.filePath(QStringLiteral("a;b"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/database.mdb");
    makeBook(path, names({QStringLiteral("Anna")}));
    store::Connection con;
    con.ConnectionString = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"") +
                           path + QStringLiteral("\";Persist Security Info=False");
    con.Open();
    QCOMPARE(con.State(), store::adStateOpen);
    QCOMPARE(con.DataSource(), path);
}

void TstOpen::goodFileStaysUntouched()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("database.mdb"));
    // The three rows have a text, a Null and an empty text as their name, so sorting and filtering
    // meet all three.
    makeBook(path, names({QStringLiteral("Anna"), std::nullopt, QString()}));
    const QByteArray before = contents(path);
    {
        // The inner block ends the life of the connection and the record set before the bytes are
        // compared, so anything written on closing or destruction would show as well. Sort and
        // filter are set only to prove that they leave the file alone.
        Book book(path);
        QCOMPARE(book.con.State(), store::adStateOpen);
        QCOMPARE(book.rs.State(), store::adStateOpen);
        QCOMPARE(book.rs.RecordCount(), 3);
        QCOMPARE(book.rs.AbsolutePosition(), 1);
        QCOMPARE(currentKey(book.rs), 1);
        book.rs.SetSort(QStringLiteral("TXT0"));
        book.rs.SetFilter(QStringLiteral("TXT0 LIKE '%a%'"));
        book.rs.Close();
        book.con.Close();
    }
    QCOMPARE(contents(path), before);
    QVERIFY(!journalLeft(path));
}

// The companion tool's sync keeps its state in two tables of its own beside TBL_PERSON: the
// program opens such a file as any other and shows only the persons.
void TstOpen::syncTablesAreIgnored()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("database.mdb"));
    makeBook(path, names({QStringLiteral("Anna"), QStringLiteral("Bert")}));
    // The second state row has key 9, which no person has. The count must stay at 2, so rows of
    // the sync tables may neither add persons nor upset the loading.
    exec(path, "CREATE TABLE TBL_SYNC_STATE(TBL_PERSON_ID INTEGER PRIMARY KEY, "
               "HREF TEXT NOT NULL UNIQUE, ETAG TEXT, UID TEXT, CARD TEXT, HASH TEXT NOT NULL);"
               "CREATE TABLE TBL_SYNC_SETTINGS(NAME TEXT PRIMARY KEY, VALUE TEXT);"
               "INSERT INTO TBL_SYNC_STATE VALUES (2, '/book/2.vcf', '\"e1\"', 'u2', "
               "'BEGIN:VCARD', 'h');"
               "INSERT INTO TBL_SYNC_STATE VALUES (9, '/book/9.vcf', '\"e9\"', 'u9', "
               "'BEGIN:VCARD', 'h');"
               "INSERT INTO TBL_SYNC_SETTINGS VALUES ('url', 'https://example.com/book/')");
    const QByteArray before = contents(path);
    {
        Book book(path);
        QCOMPARE(book.con.State(), store::adStateOpen);
        QCOMPARE(book.rs.RecordCount(), 2);
        QCOMPARE(currentKey(book.rs), 1);
        book.rs.Close();
        book.con.Close();
    }
    QCOMPARE(contents(path), before);
}

// One page of the table's b-tree (its root or a leaf) copied over another, for many pairs:
// every such copy is refused as damaged, whichever page went where, and left as it was.
void TstOpen::everyCopiedPageIsRefused()
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.mdb"));
    makeBook(good, manyRows(3000));
    const QByteArray sound = contents(good);
    constexpr qsizetype Page = 4096;
    const qsizetype pages = sound.size() / Page;
    const QString path = dir.filePath(QStringLiteral("database.mdb"));
    int tried = 0;
    std::map<QString, int> causes;
    // Page 1 is the schema and page 3 the key counter; the table has page 2 and the rest.
    for (qsizetype from = 2; from <= pages; ++from) {
        for (qsizetype to = 2; to <= pages; ++to) {
            // Takes about one pair in six to keep the run short. As 31 leaves 1 when divided by 6,
            // the test comes down to whether from + to is a multiple of 6: 2 over 4 is tried (66),
            // 2 over 5 is not (67).
            if (from == to || from == 3 || to == 3 || (from * 31 + to) % 6 != 0)
                continue;
            // Each round starts again from the sound bytes, so a file has exactly one wrong page
            // and damage does not add up.
            QByteArray b = sound;
            b.replace((to - 1) * Page, Page, sound.mid((from - 1) * Page, Page));
            write(path, b);
            const auto error = openError(path);
            if (!error)
                QFAIL(qPrintable(
                    QStringLiteral("page %1 over page %2 was accepted").arg(from).arg(to)));
            QVERIFY2(error->description().contains(QStringLiteral("the file is damaged: ")) &&
                         error->description().contains(QStringLiteral("check --repair")),
                     qPrintable(error->description()));
            // Compared with the damaged bytes just written, not with the sound book: the store
            // must not mend the file on its own.
            QCOMPARE(contents(path), b);
            ++tried;
            const QString &text = error->description();
            // "damaged: " is 9 characters long, so `at` points behind it. The text from there to
            // SQLite's bracket is the cause, and the tally printed at the end shows how often each
            // one came up.
            const qsizetype at = text.indexOf(QStringLiteral("damaged: ")) + 9;
            ++causes[text.mid(at, text.indexOf(QStringLiteral(" (SQLite"), at) - at)];
        }
    }
    // Guards against a test that passes because it tried next to nothing, for instance after the
    // book became smaller.
    QVERIFY(tried > 100);
    qInfo("%d copies of a page over another, all refused", tried);
    for (const auto &[cause, count] : causes)
        qInfo("%4d: %s", count, qPrintable(cause));
}

// Large tables load in ranges of keys on several connections at once: whatever the keys,
// the record set holds every row once, in key order, with its texts and Nulls.
void TstOpen::everyRowLoadsInKeyOrder_data()
{
    QTest::addColumn<QByteArray>("keys"); // SQL that fills table K(k) with the keys
    QTest::addColumn<bool>("wal");
    QTest::addColumn<bool>("utf16"); // texts stored as UTF-16, read as UTF-8

    const QByteArray dense = "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n "
                             "WHERE k < 250000) INSERT INTO K SELECT k FROM n";
    QTest::newRow("250,000 keys in a row") << dense << false << false;
    QTest::newRow("the same, write-ahead log") << dense << true << false;
    QTest::newRow("the same, a UTF-16 file") << dense << false << true;
    // The groups are 1 to 3000, 700001 to 703000, every third key from -1999999997 to -1999991000,
    // and the largest 32-bit key, 9001 rows in all. Equal ranges between the lowest and the
    // highest key would mostly hold nothing.
    QTest::newRow("far apart, negative, ranges left empty")
        << QByteArray("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n "
                      "WHERE k < 3000) INSERT INTO K SELECT k FROM n UNION ALL "
                      "SELECT k + 700000 FROM n UNION ALL SELECT -2000000000 + k * 3 FROM n "
                      "UNION ALL SELECT 2147483647")
        << false << false;
    QTest::newRow("one key") << QByteArray("INSERT INTO K VALUES (7)") << false << false;
}

void TstOpen::everyRowLoadsInKeyOrder()
{
    QFETCH(QByteArray, keys);
    QFETCH(bool, wal);
    QFETCH(bool, utf16);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("database.mdb"));
    if (utf16) // the encoding is the file's from its first table on
        exec(path, "PRAGMA encoding = 'UTF-16le'; CREATE TABLE x(y); DROP TABLE x");
    makeBook(path, {});
    // The remainders mix the contents: key 3 has a Null phone, key 5 an empty TXT2, key 15 both,
    // and TXT2 is Null elsewhere. K is a temporary table, so it does not stay in the file. The
    // literal is split after \x9f because the "e" that follows is a hex digit and would be read as
    // part of the escape.
    exec(path, "CREATE TEMP TABLE K(k INTEGER PRIMARY KEY); " + keys +
                   "; INSERT INTO TBL_PERSON SELECT k, 'Name ' || k, CASE WHEN k % 3 = 0 THEN "
                   "NULL ELSE '555 ' || k END, CASE WHEN k % 5 = 0 THEN '' END, "
                   "'Stra\xc3\x9f"
                   "e ' || k || char(10) || 'Town', NULL FROM K");
    // The write-ahead mode is stored in the file, so it still holds for the connections opened
    // later.
    if (wal)
        exec(path, "PRAGMA journal_mode=WAL");

    // What a connection of our own reads, in key order.
    const std::vector<Row> expected = testbook::readBook(path);
    QVERIFY(!expected.empty());

    Book book(path);
    QCOMPARE(book.rs.RecordCount(), int(expected.size()));
    static const char *const fields[] = {"TXT0", "TXT1", "TXT2", "TXT3", "TXT4"};
    std::vector<Row> loaded;
    for (book.rs.MoveFirst(); !book.rs.Eof(); book.rs.MoveNext()) {
        Row row;
        row.key = currentKey(book.rs);
        // A text is set only when the value is not Null. This keeps Null and empty apart in the
        // comparison, so a loader that turned one into the other would be noticed.
        for (std::size_t c = 0; c < row.txt.size(); ++c)
            if (const QVariant v = value(book.rs, fields[c]); !v.isNull())
                row.setText(int(c), v.toString());
        loaded.push_back(row);
    }
    QCOMPARE(loaded.size(), expected.size());
    // Compared row by row so that a failure names the first row that differs, with both versions,
    // instead of only saying that two long lists are unequal.
    for (std::size_t i = 0; i < loaded.size(); ++i)
        if (!(loaded[i] == expected[i]))
            QFAIL(qPrintable(
                QStringLiteral("row %1: %2, not %3")
                    .arg(i)
                    .arg(testbook::describe({loaded[i]}), testbook::describe({expected[i]}))));
}

void TstOpen::inUseFollowsTheConnection()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("database.mdb"));
    makeBook(path, names({QStringLiteral("Anna")}));
    QVERIFY(!store::isOpenByPhoneBook(path));
    {
        // The same connection object is opened, closed and opened again, so the lock must come
        // back with the second Open and not only with a new object. The block ends without Close
        // to leave the release to the destructor.
        store::Connection con;
        con.Open(connectionString(path));
        QVERIFY(store::isOpenByPhoneBook(path));
        con.Close();
        QVERIFY(!store::isOpenByPhoneBook(path));
        con.Open(connectionString(path));
        QVERIFY(store::isOpenByPhoneBook(path));
    }
    QVERIFY(!store::isOpenByPhoneBook(path)); // released by the destructor
    QVERIFY(!store::isOpenByPhoneBook(dir.filePath(QStringLiteral("missing.mdb"))));

    // Another process sees the lock too.
    store::Connection con;
    con.Open(connectionString(path));
    // The child only asks the question and reports it as its exit status, 0 for "in use". It
    // leaves through _exit, which runs no destructors or exit handlers, so it cannot remove the
    // parent's temporary folder or write its buffered output twice.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(store::isOpenByPhoneBook(path) ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    // WIFEXITED comes first because the exit status means something only if the child ended by
    // itself. A child killed by a signal fails the test.
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

void TstOpen::closeIsSafeAnywhere()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("database.mdb"));
    makeBook(path, names({QStringLiteral("Anna")}));

    store::Connection never;
    never.Close();
    QCOMPARE(never.State(), store::adStateClosed);
    store::Recordset neverOpened;
    neverOpened.Close();
    QCOMPARE(neverOpened.State(), store::adStateClosed);

    store::Connection con;
    con.ConnectionString = connectionString(path);
    con.Open();
    // QFAIL returns from the test, so a call that wrongly succeeds cannot slip past the catch
    // block. The same pattern is used for the other refused calls below.
    try {
        con.Open();
        QFAIL("a second Open was accepted");
    } catch (const store::Error &e) {
        QCOMPARE(e.number(), store::errc::AlreadyOpen);
    }
    store::Recordset rs;
    rs.ActiveConnection = &con;
    rs.Source = QStringLiteral("SELECT * FROM TBL_PERSON");
    rs.Open();
    // The connection closed under the record set: reading goes on, writing is refused.
    con.Close();
    con.Close();
    QCOMPARE(con.State(), store::adStateClosed);
    QCOMPARE(value(rs, "TXT0").toString(), QStringLiteral("Anna"));
    // Setting a value changes only the record set, so it works without a connection. The refusal
    // comes with Update, which needs one.
    rs.SetValue(QStringLiteral("TXT1"), QStringLiteral("555"));
    try {
        rs.Update();
        QFAIL("a save through a closed connection was accepted");
    } catch (const store::Error &e) {
        QCOMPARE(e.number(), store::errc::NotOpen);
    }
    // The failed save must also take back the pending edit: TXT1 is Null again, as in the file,
    // and does not show a "555" that was never stored.
    QVERIFY(value(rs, "TXT1").isNull());
    rs.Close();
    rs.Close();
    QCOMPARE(rs.State(), store::adStateClosed);
    try {
        (void)rs.Bof();
        QFAIL("a closed record set answered");
    } catch (const store::Error &e) {
        QCOMPARE(e.number(), store::errc::NotOpen);
    }
}

void TstOpen::onlyTheTableQueryIsAccepted_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("as given") << QStringLiteral("SELECT * FROM TBL_PERSON") << true;
    // Case, line breaks and the number of blanks do not matter, but the words must be exactly
    // those of the plain table query. The refused rows add a statement, name another table, add a
    // condition or are empty.
    QTest::newRow("case and blanks") << QStringLiteral("  select *\n from   tbl_person ") << true;
    QTest::newRow("second statement")
        << QStringLiteral("SELECT * FROM TBL_PERSON; DROP TABLE TBL_PERSON") << false;
    QTest::newRow("other table") << QStringLiteral("SELECT * FROM sqlite_schema") << false;
    QTest::newRow("where") << QStringLiteral("SELECT * FROM TBL_PERSON WHERE 1") << false;
    QTest::newRow("empty") << QString() << false;
}

void TstOpen::onlyTheTableQueryIsAccepted()
{
    QFETCH(QString, source);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("database.mdb"));
    makeBook(path, names({QStringLiteral("Anna")}));
    store::Connection con;
    con.Open(connectionString(path));
    store::Recordset rs;
    rs.ActiveConnection = &con;
    rs.Source = source;
    try {
        rs.Open();
        // One body serves both outcomes. If Open returns, the row must be an accepted one, and if
        // it throws, a refused one with BadArgument and a record set that stayed closed.
        QVERIFY(accepted);
        QCOMPARE(rs.RecordCount(), 1);
    } catch (const store::Error &e) {
        QVERIFY2(!accepted, qPrintable(e.description()));
        QCOMPARE(e.number(), store::errc::BadArgument);
        QCOMPARE(rs.State(), store::adStateClosed);
    }
    // Also reached after a refused Open, where closing a record set that is not open does nothing.
    rs.Close();
    con.Close();
    // A new connection reads the file afresh. If the DROP TABLE of the second statement had run,
    // this open would fail or the one row would be gone.
    store::Connection again;
    again.Open(connectionString(path));
    store::Recordset check;
    check.ActiveConnection = &again;
    check.Source = QStringLiteral("SELECT * FROM TBL_PERSON");
    check.Open();
    QCOMPARE(check.RecordCount(), 1);
}

// Supplies a main without a GUI application, so the test runs without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstOpen)
#include "tst_open.moc"
