// The record set in memory: moves at both ends, the empty set, bookmarks across filter and
// sort, the contains-filter (quotes, wildcards as plain characters, case folding), the sort by
// full name, Find, and Null kept apart from "".

#include "fixture.h"

#include "store/table.h"

#include <QTemporaryDir>
#include <QTest>

using namespace storefixture;
using Keys = std::vector<int>;
// filter_data() uses Keys as a column type, and Qt Test takes only types known to Qt's meta-object
// system. The macro has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(Keys)

namespace {

// The outer quotes are part of the template, so a caller passes the pattern with both its % signs
// and with inner quotes already doubled: "%a%" gives TXT0 LIKE '%a%'. Percent signs in the
// argument are safe from arg(), which looks for place markers in the template only.
const QString Filter0 = QStringLiteral("TXT0 LIKE '%1'");

// One small book shared by the filter cases (keys 1..n in this order).
std::vector<Row> filterRows()
{
    // The position in this list is the key, and the expected key lists and the count of 17 in the
    // tests below rest on it. A new name belongs at the end, and every pattern that matches it
    // needs its key added. Entry 12 is Null and entry 13 is "", which the filter must tell apart;
    // entry 16 really holds two apostrophes.
    std::vector<Row> rows = names({
        QStringLiteral("Varnik Haldoran"), // 1
        QStringLiteral("Seán O'Brien"),    // 2
        QStringLiteral("50% off"),         // 3
        QStringLiteral("a_b c"),           // 4
        QStringLiteral("axb"),             // 5
        QStringLiteral("[x] marks"),       // 6
        QStringLiteral("star*man"),        // 7
        QStringLiteral("why?"),            // 8
        QStringLiteral("ärger Straße"),    // 9
        QStringLiteral("ÉCOLE"),           // 10
        QStringLiteral("ecole"),           // 11
        std::nullopt,                      // 12
        QString(),                         // 13
        QStringLiteral("ΣΊΣΥΦΟΣ"),         // 14
        QStringLiteral("Привет"),          // 15
        QStringLiteral("it''s doubled"),   // 16
        QStringLiteral("100%% sure"),      // 17
    });
    // Column index 3 is TXT3. The line feeds let filterOnOtherColumns() search in and across the
    // lines of one value.
    rows[0].setText(3, QStringLiteral("1 Main Street\nMiravel"));
    rows[1].setText(3, QStringLiteral("Dock Road\nCORK"));
    return rows;
}

// Runs f and checks that it raises store::Error with this number and some description. Other
// exceptions pass through. The QCOMPARE and QFAIL here return from this helper only, so after a
// failure the calling test goes on, though it is marked as failed.
void expectError(const std::function<void()> &f, std::int32_t number)
{
    try {
        f();
    } catch (const store::Error &e) {
        QCOMPARE(e.number(), number);
        QVERIFY(!e.description().isEmpty());
        return;
    }
    QFAIL("no store::Error was raised");
}

} // namespace

// Each test opens its own Book, so filter, sort and current record never carry over from one to
// the next. The tests that store records make a file of their own; those that open m_filterBook
// must not save to it, since they all count on the same 17 rows.
class TstRecordset : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void movesAtBothEnds();
    void emptySet();
    void nullIsNotEmpty();
    void fields();
    void filter_data();
    void filter();
    void filterMakesFirstMatchCurrent();
    void filterOnOtherColumns();
    void badFilter_data();
    void badFilter();
    void foldingMatchesQt();
    void sortByFullName();
    void sortKeepsCurrentAndFilter();
    void badSort_data();
    void badSort();
    void bookmarksAcrossFilterAndSort();
    void find();
    void badFind_data();
    void badFind();
    void visibleBookmarksAndFastAccess();

private:
    QTemporaryDir m_dir;
    // Set once in initTestCase(), which Qt Test runs before the other tests.
    QString m_filterBook;
};

void TstRecordset::initTestCase()
{
    m_filterBook = m_dir.filePath(QStringLiteral("filter.mdb"));
    makeBook(m_filterBook, filterRows());
}

// Walks off both ends of three records and back. BOF and EOF are places of their own, one step
// outside the records: there is no current record there, and a single step the other way returns
// to the nearest one.
void TstRecordset::movesAtBothEnds()
{
    const QString path = m_dir.filePath(QStringLiteral("moves.mdb"));
    makeBook(path, names({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    Book book(path);
    auto &rs = book.rs;
    QCOMPARE(currentKey(rs), 1);
    QCOMPARE(rs.RecordCount(), 3);
    QVERIFY(!rs.Bof() && !rs.Eof());

    rs.MovePrevious(); // off the first: BOF alone
    QVERIFY(rs.Bof());
    QVERIFY(!rs.Eof());
    // AbsolutePosition counts records from 1; -2 stands for BOF and -3, below, for EOF.
    QCOMPARE(rs.AbsolutePosition(), -2);
    expectError([&] { (void)rs.Value(QStringLiteral("TXT0")); }, store::errc::NoCurrentRecord);
    // Asking for the bookmark without a current record gives an empty one, where reading a value
    // raises an error.
    QVERIFY(rs.Bookmark().isEmpty());
    // A second step back must not be counted: were it remembered, the one MoveNext below would not
    // reach the first record.
    rs.MovePrevious(); // harmless at BOF
    QVERIFY(rs.Bof());
    rs.MoveNext(); // back to the first
    QCOMPARE(currentKey(rs), 1);
    QCOMPARE(rs.AbsolutePosition(), 1);

    rs.MoveLast();
    QCOMPARE(currentKey(rs), 3);
    QCOMPARE(rs.AbsolutePosition(), 3);
    rs.MoveNext(); // past the last: EOF alone
    QVERIFY(rs.Eof());
    QVERIFY(!rs.Bof());
    QCOMPARE(rs.AbsolutePosition(), -3);
    // At EOF both calls must fail rather than fall back on the last record; the key list at the
    // end of the test shows that all three records are still there.
    expectError([&] { rs.Delete(); }, store::errc::NoCurrentRecord);
    expectError([&] { rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("x")); },
                store::errc::NoCurrentRecord);
    rs.MoveNext(); // harmless at EOF
    QVERIFY(rs.Eof());
    rs.MovePrevious(); // back to the last
    QCOMPARE(currentKey(rs), 3);
    rs.MovePrevious();
    QCOMPARE(currentKey(rs), 2);
    rs.MoveFirst();
    QCOMPARE(currentKey(rs), 1);
    // The extra parentheses keep the preprocessor from taking the commas inside the braces for
    // separators of macro arguments.
    QCOMPARE(visibleKeys(rs), (Keys{1, 2, 3}));
}

// With no records BOF and EOF are both true, which tells the empty set from a position off one
// end. Moves, sort, filter and Find are accepted quietly, while reading or deleting a record is an
// error.
void TstRecordset::emptySet()
{
    const QString path = m_dir.filePath(QStringLiteral("empty.mdb"));
    makeBook(path, {});
    Book book(path);
    auto &rs = book.rs;
    QVERIFY(rs.Bof() && rs.Eof());
    QCOMPARE(rs.RecordCount(), 0);
    for (const auto &move : {&store::Recordset::MoveFirst, &store::Recordset::MoveLast,
                             &store::Recordset::MoveNext, &store::Recordset::MovePrevious}) {
        (rs.*move)(); // harmless no-ops
        QVERIFY(rs.Bof() && rs.Eof());
    }
    expectError([&] { (void)rs.Value(QStringLiteral("TXT0")); }, store::errc::NoCurrentRecord);
    expectError([&] { rs.Delete(); }, store::errc::NoCurrentRecord);
    QVERIFY(rs.Bookmark().isEmpty());
    QVERIFY(rs.VisibleBookmarks().empty());
    rs.SetSort(QStringLiteral("TXT0"));
    rs.SetFilter(Filter0.arg(QStringLiteral("%a%")));
    QVERIFY(rs.Bof() && rs.Eof());
    rs.ClearFilter();
    rs.Find(QStringLiteral("TBL_PERSON_ID = 1"));
    QVERIFY(rs.Eof());

    // The new record is current from AddNew on, before Update has stored it, so both flags drop at
    // once.
    rs.AddNew();
    QVERIFY(!rs.Bof() && !rs.Eof());
    rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("First"));
    rs.Update();
    QVERIFY(!rs.Bof() && !rs.Eof());
    QCOMPARE(rs.RecordCount(), 1);
    QCOMPARE(rs.AbsolutePosition(), 1);
    QCOMPARE(value(rs, "TXT0").toString(), QStringLiteral("First"));
}

// Follows "" and Null from the file into the record set and back again.
void TstRecordset::nullIsNotEmpty()
{
    const QString path = m_dir.filePath(QStringLiteral("null.mdb"));
    Row r;
    r.setText(0, QString()); // ""
    r.setText(1, std::nullopt);
    r.setText(2, QStringLiteral(" "));
    makeBook(path, {r});
    Book book(path);
    auto &rs = book.rs;
    const QVariant empty = value(rs, "TXT0");
    // The check for Null has to be made on the variant: QString compares a null string equal to an
    // empty one, so the comparison below could not tell them apart.
    QVERIFY(!empty.isNull());
    QCOMPARE(empty.toString(), QString());
    QVERIFY(value(rs, "TXT1").isNull());
    QCOMPARE(value(rs, "TXT2").toString(), QStringLiteral(" "));
    const auto mark = rs.Bookmark();
    // Utf8Of keeps the difference, an empty view for "" and no value for Null. TextOf gives an
    // empty string for Null, so a caller who must know which it was cannot use it.
    QCOMPARE(rs.Utf8Of(mark, 0), std::optional<std::string_view>(""));
    QCOMPARE(rs.Utf8Of(mark, 1), std::optional<std::string_view>());
    QCOMPARE(rs.TextOf(mark, 1), QString());

    // Written back unchanged: "" stays "", Null stays Null.
    rs.SetValue(QStringLiteral("TXT3"), QVariant());
    // An invalid QVariant is stored as Null, an empty QString as "".
    rs.SetValue(QStringLiteral("TXT4"), QString());
    rs.Update();
    store::Connection con;
    // A second connection asks SQLite itself, so the checks see what Update wrote to the file and
    // not what the record set holds in memory.
    con.Open(connectionString(path));
    const testbook::StmtPtr st = testbook::prepare(
        con.handle(), "SELECT TXT0 IS NULL, TXT1 IS NULL, TXT3 IS NULL, TXT4 IS NULL, "
                      "typeof(TXT4) FROM TBL_PERSON");
    QCOMPARE(sqlite3_step(st.get()), SQLITE_ROW);
    // The numbers are places in the SELECT list, not the TXT numbers: 0 and 1 are TXT0 and TXT1, 2
    // is TXT3 and 3 is TXT4. A result of 1 means Null.
    QCOMPARE(sqlite3_column_int(st.get(), 0), 0);
    QCOMPARE(sqlite3_column_int(st.get(), 1), 1);
    QCOMPARE(sqlite3_column_int(st.get(), 2), 1);
    QCOMPARE(sqlite3_column_int(st.get(), 3), 0);
}

void TstRecordset::fields()
{
    Book book(m_filterBook);
    auto &rs = book.rs;
    QCOMPARE(value(rs, "TBL_PERSON_ID"), QVariant(1));
    // Field names are matched without regard to case.
    QCOMPARE(value(rs, "txt0").toString(), QStringLiteral("Varnik Haldoran"));
    expectError([&] { (void)rs.Value(QStringLiteral("TXT5")); }, store::errc::ItemNotFound);
    expectError([&] { (void)rs.Value(QStringLiteral("NAME")); }, store::errc::ItemNotFound);
    // The key can be read but not set, and this is BadArgument, while a column that does not exist
    // gives ItemNotFound.
    expectError([&] { rs.SetValue(QStringLiteral("TBL_PERSON_ID"), 7); }, store::errc::BadArgument);
    expectError([&] { rs.SetValue(QStringLiteral("TXT9"), QStringLiteral("x")); },
                store::errc::ItemNotFound);
    QCOMPARE(value(rs, "TBL_PERSON_ID"), QVariant(1));
}

void TstRecordset::filter_data()
{
    QTest::addColumn<QString>("criterion");
    QTest::addColumn<Keys>("keys");
    // The patterns hold letters beyond ASCII, hence fromUtf8.
    const auto c = [](const char *pattern) { return Filter0.arg(QString::fromUtf8(pattern)); };
    QTest::newRow("plain") << c("%Haldoran%") << Keys{1};
    // Key 10 is "ÉCOLE", found because case is ignored. The Greek capital omicron in key 14 looks
    // like an O but is another letter.
    QTest::newRow("start, middle, end") << c("%o%") << Keys{1, 2, 3, 10, 11, 16};
    QTest::newRow("apostrophe doubled") << c("%O''Brien%") << Keys{2};
    // Four quotes stand for two in the text searched for, so "O'Brien" with its single one does
    // not match.
    QTest::newRow("two doubled quotes") << c("%''''%") << Keys{16};
    // Only the first and last % are the frame: "%50%%" searches for "50%", and "%%%%" in the next
    // row for "%%", which key 3 with its single % lacks.
    QTest::newRow("percent") << c("%50%%") << Keys{3};
    QTest::newRow("two percents") << c("%%%%") << Keys{17};
    // As a wildcard the underscore would also find "axb", key 5.
    QTest::newRow("underscore is no wildcard") << c("%a_b%") << Keys{4};
    // Read as a set of characters, [x] would also find the x in "axb".
    QTest::newRow("brackets") << c("%[x]%") << Keys{6};
    QTest::newRow("star") << c("%*%") << Keys{7};
    QTest::newRow("question mark") << c("%?%") << Keys{8};
    QTest::newRow("case ignored") << c("%haldoran%") << Keys{1};
    QTest::newRow("non-ASCII folded") << c("%ÄRGER%") << Keys{9};
    QTest::newRow("ß stays ß") << c("%STRASSE%") << Keys{};
    QTest::newRow("ß found as ß") << c("%STRAßE%") << Keys{9};
    QTest::newRow("accents kept") << c("%école%") << Keys{10};
    QTest::newRow("no accent") << c("%ECOLE%") << Keys{11};
    // The pattern ends in the final form ς and the stored name in Σ; both fold to σ, so they meet.
    QTest::newRow("Greek final sigma") << c("%σίσυφος%") << Keys{14};
    QTest::newRow("Cyrillic") << c("%ПРИВЕТ%") << Keys{15};
    QTest::newRow("no match") << c("%zzz%") << Keys{};
    QTest::newRow("blank") << c("% %") << Keys{1, 2, 3, 4, 6, 9, 16, 17};
    // With nothing between the two % signs every text matches, "" (13) included, but Null (12)
    // does not.
    QTest::newRow("empty text: every non-Null")
        << c("%%") << Keys{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17};
    QTest::newRow("spaced and lower case") << QStringLiteral("  txt0   like '%Bri%'  ") << Keys{2};
}

// Filter() must give the criterion back exactly as it was set, outer blanks and all. RecordCount()
// counts the visible records only, so it returns to 17 once the filter is cleared.
void TstRecordset::filter()
{
    QFETCH(QString, criterion);
    QFETCH(Keys, keys);
    Book book(m_filterBook);
    book.rs.SetFilter(criterion);
    QCOMPARE(book.rs.Filter(), criterion);
    QCOMPARE(book.rs.RecordCount(), int(keys.size()));
    QCOMPARE(visibleKeys(book.rs), keys);
    book.rs.ClearFilter();
    QCOMPARE(book.rs.Filter(), QString());
    QCOMPARE(book.rs.RecordCount(), 17);
}

void TstRecordset::filterMakesFirstMatchCurrent()
{
    Book book(m_filterBook);
    auto &rs = book.rs;
    // Starting from the last record shows that the filter itself moves to the first match.
    rs.MoveLast();
    rs.SetFilter(Filter0.arg(QStringLiteral("%ecole%")));
    QCOMPARE(currentKey(rs), 11);
    QCOMPARE(rs.AbsolutePosition(), 1);
    rs.SetFilter(Filter0.arg(QStringLiteral("%nothing like this%")));
    QVERIFY(rs.Bof() && rs.Eof());
    // An empty criterion removes the filter and makes the first record current, even after a
    // filter that matched nothing.
    rs.SetFilter(QStringLiteral("")); // as Filter = 0
    QCOMPARE(rs.RecordCount(), 17);
    QCOMPARE(currentKey(rs), 1);
}

void TstRecordset::filterOnOtherColumns()
{
    Book book(m_filterBook);
    book.rs.SetFilter(QStringLiteral("TXT3 LIKE '%street%'"));
    QCOMPARE(visibleKeys(book.rs), Keys{1});
    // The criterion holds a real line feed, so the match runs over the end of a line.
    book.rs.SetFilter(QStringLiteral("TXT3 LIKE '%\ncork%'"));
    QCOMPARE(visibleKeys(book.rs), Keys{2});
    book.rs.SetFilter(QStringLiteral("TXT4 LIKE '%a%'")); // all Null
    QCOMPARE(visibleKeys(book.rs), Keys{});
}

// The one accepted form is a text column, LIKE and '%text%', with nothing after it. Each row
// breaks one part of that form and must be refused, not read in some looser way.
void TstRecordset::badFilter_data()
{
    QTest::addColumn<QString>("criterion");
    QTest::newRow("column 5") << QStringLiteral("TXT5 LIKE '%a%'");
    QTest::newRow("key column") << QStringLiteral("TBL_PERSON_ID LIKE '%1%'");
    QTest::newRow("equals") << QStringLiteral("TXT0 = 'a'");
    QTest::newRow("no leading %") << QStringLiteral("TXT0 LIKE 'a%'");
    QTest::newRow("no trailing %") << QStringLiteral("TXT0 LIKE '%a'");
    // A single % cannot serve as both the leading and the trailing one.
    QTest::newRow("lone %") << QStringLiteral("TXT0 LIKE '%'");
    QTest::newRow("undoubled quote") << QStringLiteral("TXT0 LIKE '%a'b%'");
    QTest::newRow("unclosed") << QStringLiteral("TXT0 LIKE '%a%");
    QTest::newRow("more after it") << QStringLiteral("TXT0 LIKE '%a%' OR 1=1");
    QTest::newRow("two criteria") << QStringLiteral("TXT0 LIKE '%a%' AND TXT1 LIKE '%b%'");
    QTest::newRow("no blank before LIKE") << QStringLiteral("TXT0LIKE '%a%'");
    QTest::newRow("double quotes") << QStringLiteral("TXT0 LIKE \"%a%\"");
}

void TstRecordset::badFilter()
{
    QFETCH(QString, criterion);
    Book book(m_filterBook);
    book.rs.SetFilter(Filter0.arg(QStringLiteral("%o%")));
    // On to the second match, key 2: a refused filter that went back to the first record would
    // show up as key 1.
    book.rs.MoveNext();
    expectError([&] { book.rs.SetFilter(criterion); }, store::errc::BadArgument);
    // Nothing changed.
    QCOMPARE(book.rs.Filter(), Filter0.arg(QStringLiteral("%o%")));
    QCOMPARE(book.rs.RecordCount(), 6);
    QCOMPARE(currentKey(book.rs), 2);
}

void TstRecordset::foldingMatchesQt()
{
    // Every code point, in runs, folded by the store and by QString: the same UTF-8.
    for (char32_t from = 0; from < 0x110000; from += 0x1000) {
        // Surrogates are no characters and have no UTF-8 form, so they are left out; the run from
        // 0xD000 therefore holds 0x800 code points instead of 0x1000.
        std::vector<char32_t> run;
        for (char32_t cp = from; cp < from + 0x1000; ++cp)
            if (cp < 0xD800 || cp > 0xDFFF)
                run.push_back(cp);
        const QString text = QString::fromUcs4(run.data(), qsizetype(run.size()));
        const QByteArray utf8 = text.toUtf8();
        const std::string mine =
            store::detail::foldUtf8(std::string_view(utf8.constData(), std::size_t(utf8.size())));
        const QByteArray qt = text.toCaseFolded().toUtf8();
        // On failure the message is the first code point of the run in hex, which narrows the
        // search to 4,096 values.
        QVERIFY2(mine == qt.toStdString(), qPrintable(QString::number(quint32(from), 16)));
    }
    // Bytes that are not UTF-8 are kept as they are.
    const std::string bad("A\xff\xc3(B\xe2\x82", 7);
    // 0xFF can never occur in UTF-8, 0xC3 lacks its second byte because "(" follows, and 0xE2 0x82
    // is a three-byte character cut off by the end. The A and B among them must still be folded,
    // so one bad byte may not end the work.
    QCOMPARE(store::detail::foldUtf8(bad), std::string("a\xff\xc3(b\xe2\x82", 7));
}

void TstRecordset::sortByFullName()
{
    const QString path = m_dir.filePath(QStringLiteral("sort.mdb"));
    makeBook(path, names({
                       QStringLiteral("bob"),   // 1
                       QStringLiteral("Alice"), // 2
                       std::nullopt,            // 3
                       QString(),               // 4
                       QStringLiteral("alice"), // 5: equal to 2 ignoring case
                       QStringLiteral("Émile"), // 6
                       QStringLiteral("Emile"), // 7: accents count
                       QStringLiteral("ALICE"), // 8
                       std::nullopt,            // 9
                       QStringLiteral("Zoë"),   // 10
                       QStringLiteral("dan"),   // 11
                   }));
    Book book(path);
    auto &rs = book.rs;
    rs.SetSort(QStringLiteral("TXT0"));
    QCOMPARE(rs.Sort(), QStringLiteral("TXT0"));
    // Null and "" rank equal and come first, in key order (3, 4, 9). The three spellings of Alice
    // are equal too and stay as 2, 5, 8, so the sort has to be stable. An accent decides only
    // between otherwise equal names: Emile before Émile, and both before Zoë.
    QCOMPARE(visibleKeys(rs), (Keys{3, 4, 9, 2, 5, 8, 1, 11, 7, 6, 10}));
    rs.SetSort(QString());
    QCOMPARE(rs.Sort(), QString());
    QCOMPARE(visibleKeys(rs), (Keys{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    // A record added under the sort goes to the end; a changed one keeps its place.
    rs.SetSort(QStringLiteral("TXT0"));
    rs.AddNew();
    rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("Aaron"));
    rs.Update();
    QCOMPARE(currentKey(rs), 12);
    QCOMPARE(rs.AbsolutePosition(), 12);
    rs.Find(QStringLiteral("TBL_PERSON_ID = 1"));
    rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("Zack"));
    rs.Update();
    QCOMPARE(visibleKeys(rs), (Keys{3, 4, 9, 2, 5, 8, 1, 11, 7, 6, 10, 12}));
    // Setting the sort already in force must sort anew and not be skipped as no change: Aaron (12)
    // moves ahead of the Alices and Zack (1) to just before Zoë.
    rs.SetSort(QStringLiteral("TXT0")); // sorting again puts both in their places
    QCOMPARE(visibleKeys(rs), (Keys{3, 4, 9, 12, 2, 5, 8, 11, 7, 6, 1, 10}));
}

void TstRecordset::sortKeepsCurrentAndFilter()
{
    Book book(m_filterBook);
    auto &rs = book.rs;
    rs.SetFilter(Filter0.arg(QStringLiteral("%e%")));
    rs.Find(QStringLiteral("TBL_PERSON_ID = 11"));
    QCOMPARE(currentKey(rs), 11);
    rs.SetSort(QStringLiteral("TXT0"));
    // The same record stays current while its place changes: fourth of the matches in key order,
    // third once sorted.
    QCOMPARE(currentKey(rs), 11);
    QCOMPARE(rs.Filter(), Filter0.arg(QStringLiteral("%e%")));
    // Digits first, "ecole" before "ÉCOLE"; Cyrillic "е" in "Привет" is no Latin "e".
    QCOMPARE(visibleKeys(rs), (Keys{17, 9, 11, 10, 16, 2}));
}

void TstRecordset::badSort_data()
{
    QTest::addColumn<QString>("sort");
    QTest::newRow("other column") << QStringLiteral("TXT1");
    QTest::newRow("descending") << QStringLiteral("TXT0 DESC");
    QTest::newRow("SQL") << QStringLiteral("TXT0; DROP TABLE TBL_PERSON");
    QTest::newRow("key") << QStringLiteral("TBL_PERSON_ID");
}

// A refused sort leaves the earlier one in force.
void TstRecordset::badSort()
{
    QFETCH(QString, sort);
    Book book(m_filterBook);
    book.rs.SetSort(QStringLiteral("TXT0"));
    expectError([&] { book.rs.SetSort(sort); }, store::errc::BadArgument);
    QCOMPARE(book.rs.Sort(), QStringLiteral("TXT0"));
}

// A bookmark names a record, not a place in the list, so it stays good while filter and sort
// change what is visible and in which order. Key 10 is at position 1 under the filter and at 10
// without it.
void TstRecordset::bookmarksAcrossFilterAndSort()
{
    Book book(m_filterBook);
    auto &rs = book.rs;
    rs.Find(QStringLiteral("TBL_PERSON_ID = 10"));
    const store::RecordBookmark ecole = rs.Bookmark();
    rs.Find(QStringLiteral("TBL_PERSON_ID = 1"));
    const store::RecordBookmark varnik = rs.Bookmark();
    QVERIFY(!(ecole == varnik));

    rs.SetFilter(Filter0.arg(QStringLiteral("%cole%")));
    rs.SetBookmark(ecole);
    QCOMPARE(currentKey(rs), 10);
    QCOMPARE(rs.AbsolutePosition(), 1);
    QVERIFY(rs.Bookmark() == ecole);
    // The bookmark is valid but its record is not visible: NoCurrentRecord, and the current record
    // stays. A bookmark that names no record at all gives BadArgument, as at the end of this test.
    expectError([&] { rs.SetBookmark(varnik); }, store::errc::NoCurrentRecord); // hidden
    QCOMPARE(currentKey(rs), 10);

    rs.SetSort(QStringLiteral("TXT0"));
    rs.SetBookmark(ecole);
    QCOMPARE(currentKey(rs), 10);
    rs.ClearFilter();
    rs.SetBookmark(varnik);
    QCOMPARE(currentKey(rs), 1);
    rs.SetBookmark(ecole);
    QCOMPARE(currentKey(rs), 10);
    rs.SetSort(QString());
    rs.SetBookmark(ecole);
    QCOMPARE(rs.AbsolutePosition(), 10);

    expectError([&] { rs.SetBookmark({}); }, store::errc::BadArgument);
    expectError([&] { rs.SetBookmark({999}); }, store::errc::BadArgument);
}

void TstRecordset::find()
{
    Book book(m_filterBook);
    auto &rs = book.rs;
    rs.Find(QStringLiteral("TBL_PERSON_ID = 9"));
    QCOMPARE(currentKey(rs), 9);
    // Key 2 lies before the current key 9, so a forward search has to start at the first record to
    // reach it. The blanks around = may be left out.
    rs.Find(QStringLiteral("TBL_PERSON_ID=2"), 0, store::adSearchForward, store::adBookmarkFirst);
    QCOMPARE(currentKey(rs), 2);
    // A key that is not there is no error: the search ends at EOF, and so does one for a record
    // hidden by the filter.
    rs.Find(QStringLiteral("TBL_PERSON_ID = 99"));
    QVERIFY(rs.Eof());
    QVERIFY(!rs.Bof());
    rs.SetFilter(Filter0.arg(QStringLiteral("%ecole%")));
    rs.Find(QStringLiteral("TBL_PERSON_ID = 11"));
    QCOMPARE(currentKey(rs), 11);
    rs.Find(QStringLiteral("TBL_PERSON_ID = 1")); // hidden by the filter
    QVERIFY(rs.Eof());
}

void TstRecordset::badFind_data()
{
    QTest::addColumn<QString>("criteria");
    QTest::newRow("not a number") << QStringLiteral("TBL_PERSON_ID = abc");
    QTest::newRow("other operator") << QStringLiteral("TBL_PERSON_ID > 3");
    QTest::newRow("more after it") << QStringLiteral("TBL_PERSON_ID = 1 OR 1=1");
    QTest::newRow("other field") << QStringLiteral("TXT0 = 1");
    // Must be refused, not cut down to 32 bits, which could find some other record.
    QTest::newRow("beyond 32 bits") << QStringLiteral("TBL_PERSON_ID = 99999999999");
    QTest::newRow("quoted") << QStringLiteral("TBL_PERSON_ID = '1'");
    QTest::newRow("empty") << QString();
}

void TstRecordset::badFind()
{
    QFETCH(QString, criteria);
    Book book(m_filterBook);
    // A criterion that cannot be read must leave the current record alone, unlike a search that
    // finds nothing, which moves to EOF.
    book.rs.MoveLast();
    expectError([&] { book.rs.Find(criteria); }, store::errc::BadArgument);
    QCOMPARE(currentKey(book.rs), 17);
}

void TstRecordset::visibleBookmarksAndFastAccess()
{
    Book book(m_filterBook);
    auto &rs = book.rs;
    rs.SetFilter(Filter0.arg(QStringLiteral("%cole%")));
    // The bookmarks come in visible order, and key and text are read through them without moving
    // the current record.
    const auto marks = rs.VisibleBookmarks();
    QCOMPARE(marks.size(), std::size_t(2));
    QCOMPARE(rs.KeyOf(marks[0]), 10);
    QCOMPARE(rs.KeyOf(marks[1]), 11);
    // Folding serves the comparison only; the text comes back as it was stored.
    QCOMPARE(rs.TextOf(marks[0], 0), QStringLiteral("ÉCOLE"));
    QCOMPARE(rs.Utf8Of(marks[1], 0), std::optional<std::string_view>("ecole"));
    // Column 4 exists and is Null, which gives no value; column 5 does not exist, which is an
    // error.
    QVERIFY(!rs.Utf8Of(marks[1], 4));
    expectError([&] { (void)rs.Utf8Of(marks[0], 5); }, store::errc::ItemNotFound);
    expectError([&] { (void)rs.KeyOf({}); }, store::errc::BadArgument);
}

// The expected sort orders are those of English collation, whatever the machine's locale.
int main(int argc, char **argv)
{
    // Has to come before the application object, whose constructor sets the locale from the
    // environment. LC_ALL overrides LANG and the other LC_ variables.
    qputenv("LC_ALL", "en_US.UTF-8");
    QCoreApplication app(argc, argv);
    TstRecordset test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_recordset.moc"
