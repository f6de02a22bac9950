// The record set's memory at its edges: rows of 64 KiB and more beside short ones, Null and
// empty fields, texts holding a zero byte, keys with gaps, filters over many rows with
// deletes and edits between them, and the order of entry after a sort and after a delete.

#include "fixture.h"

#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace storefixture;
using Keys = std::vector<int>;

namespace {

const QString Long1 = QString(70000, u'x') + QStringLiteral("needle") + QString(10, u'y');
const QString Long2 = QStringLiteral("Ärger ") + QString(65530, u'é'); // 131,067 bytes

QVariant text(const QString &s)
{
    return QVariant(s);
}

// The five fields of the current record, Null as a null QVariant.
QVariantList fieldsOf(const store::Recordset &rs)
{
    QVariantList out;
    for (int c = 0; c < 5; ++c)
        out << value(rs, qPrintable(QStringLiteral("TXT%1").arg(c)));
    return out;
}

} // namespace

class TstLayout : public QObject {
    Q_OBJECT

private slots:
    void longRowsKeepEveryField();
    void zeroBytesInTexts();
    void keysWithGaps();
    void filterOverManyRowsAfterChanges();
    void orderOfEntryAfterSortAndDelete();
    void loadInRangesKeepsEveryRow_data();
    void loadInRangesKeepsEveryRow();

private:
    QTemporaryDir m_dir;
};

void TstLayout::longRowsKeepEveryField()
{
    const QString path = m_dir.filePath(QStringLiteral("long.mdb"));
    std::vector<Row> rows(4);
    rows[0].setTexts(
        {QStringLiteral("Ann"), QStringLiteral("1"), std::nullopt, QString(), QStringLiteral("d")});
    rows[1].setTexts(
        {QStringLiteral("Bo"), std::nullopt, QStringLiteral("e"), Long1, std::nullopt});
    rows[2].setTexts({std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    rows[3].setTexts({Long2, QStringLiteral("p"), Long1, QStringLiteral("a"), QStringLiteral("z")});
    makeBook(path, rows);
    Book book(path);
    auto &rs = book.rs;
    const auto expect = [](const Row &r) {
        QVariantList out;
        for (const auto &t : r.texts())
            out << (t ? text(*t) : QVariant());
        return out;
    };
    for (int k = 1; k <= 4; ++k) {
        rs.Find(QStringLiteral("TBL_PERSON_ID = %1").arg(k));
        QCOMPARE(fieldsOf(rs), expect(rows[std::size_t(k - 1)]));
    }
    // A text beyond 64 KiB into the row is found; the sort reads a long name.
    rs.SetFilter(QStringLiteral("TXT3 LIKE '%needle%'"));
    QCOMPARE(visibleKeys(rs), (Keys{2}));
    rs.SetFilter(QStringLiteral("TXT2 LIKE '%needle%'"));
    QCOMPARE(visibleKeys(rs), (Keys{4}));
    rs.ClearFilter();
    rs.SetSort(QStringLiteral("TXT0"));
    QCOMPARE(visibleKeys(rs), (Keys{3, 1, 4, 2}));

    // A long row made short, a short one made long, a long one added: each keeps its fields.
    rs.Find(QStringLiteral("TBL_PERSON_ID = 2"));
    rs.SetValue(QStringLiteral("TXT3"), QStringLiteral("short"));
    rs.Update();
    rs.Find(QStringLiteral("TBL_PERSON_ID = 1"));
    rs.SetValue(QStringLiteral("TXT4"), Long2);
    rs.Update();
    rs.AddNew();
    rs.SetValue(QStringLiteral("TXT1"), Long1);
    rs.SetValue(QStringLiteral("TXT2"), QStringLiteral("after"));
    rs.Update();
    rows[1].setText(3, QStringLiteral("short"));
    rows[0].setText(4, Long2);
    Row added;
    added.setTexts({std::nullopt, Long1, QStringLiteral("after"), std::nullopt, std::nullopt});
    rows.push_back(added);
    for (int k = 1; k <= 5; ++k) {
        rs.Find(QStringLiteral("TBL_PERSON_ID = %1").arg(k));
        QCOMPARE(fieldsOf(rs), expect(rows[std::size_t(k - 1)]));
    }
    rs.SetFilter(QStringLiteral("TXT3 LIKE '%needle%'"));
    QCOMPARE(rs.RecordCount(), 0);
    rs.SetFilter(QStringLiteral("TXT1 LIKE '%needle%'"));
    QCOMPARE(visibleKeys(rs), (Keys{5}));
    // The store wrote what memory holds.
    QCOMPARE(testbook::readBook(path).size(), std::size_t(5));
    QCOMPARE(testbook::readRow(path, 1)->text(4), std::optional<QString>(Long2));
}

void TstLayout::zeroBytesInTexts()
{
    // Texts with a zero byte inside (written by another program), among rows found by the
    // filter before and after them.
    const QString path = m_dir.filePath(QStringLiteral("zero.mdb"));
    std::vector<Text> n;
    for (int i = 1; i <= 200; ++i)
        n.push_back(i % 10 == 0 ? QStringLiteral("Bob %1").arg(i) : QStringLiteral("x%1").arg(i));
    makeBook(path, names(n));
    exec(path, "UPDATE TBL_PERSON SET TXT0 = CAST(X'41006220426F62' AS TEXT) WHERE "
               "TBL_PERSON_ID IN (5, 77)"); // "A", zero, "b Bob"
    Book book(path);
    auto &rs = book.rs;
    rs.SetFilter(QStringLiteral("TXT0 LIKE '%bob%'"));
    Keys expected;
    for (int i = 1; i <= 200; ++i)
        if (i % 10 == 0 || i == 5 || i == 77)
            expected.push_back(i);
    QCOMPARE(visibleKeys(rs), expected);
    rs.SetFilter(QStringLiteral("TXT0 LIKE '%x13%'"));
    QCOMPARE(visibleKeys(rs), (Keys{13, 131, 132, 133, 134, 135, 136, 137, 138, 139}));
    rs.Find(QStringLiteral("TBL_PERSON_ID = 5"));
    QVERIFY(rs.Eof());
    rs.ClearFilter();
    rs.Find(QStringLiteral("TBL_PERSON_ID = 5"));
    QCOMPARE(rs.Utf8Of(rs.Bookmark(), 0),
             std::optional<std::string_view>(std::string_view("A\0b Bob", 7)));
}

void TstLayout::keysWithGaps()
{
    // Keys of a file whose records were deleted here and there: every one is found, none
    // between them.
    const QString path = m_dir.filePath(QStringLiteral("gaps.mdb"));
    const Keys keys = {1, 2, 3, 10, 11, 50, 1000, 1001, 1002};
    std::vector<Row> rows;
    for (const int k : keys) {
        Row r;
        r.key = k;
        r.setText(0, QStringLiteral("n%1").arg(k));
        rows.push_back(r);
    }
    makeBook(path, rows);
    Book book(path);
    auto &rs = book.rs;
    QCOMPARE(visibleKeys(rs), keys);
    for (const int k : keys) {
        rs.Find(QStringLiteral("TBL_PERSON_ID = %1").arg(k));
        QVERIFY2(!rs.Eof(), qPrintable(QString::number(k)));
        QCOMPARE(currentKey(rs), k);
        QCOMPARE(value(rs, "TXT0").toString(), QStringLiteral("n%1").arg(k));
    }
    for (const int k : {0, 4, 9, 12, 49, 51, 999, 1003, -1}) {
        rs.Find(QStringLiteral("TBL_PERSON_ID = %1").arg(k));
        QVERIFY2(rs.Eof(), qPrintable(QString::number(k)));
    }
    rs.AddNew();
    rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("new"));
    rs.Update();
    QCOMPARE(currentKey(rs), 1003);
    rs.Find(QStringLiteral("TBL_PERSON_ID = 1003"));
    QCOMPARE(value(rs, "TXT0").toString(), QStringLiteral("new"));
    rs.Find(QStringLiteral("TBL_PERSON_ID = 1002"));
    QCOMPARE(value(rs, "TXT0").toString(), QStringLiteral("n1002"));
}

void TstLayout::filterOverManyRowsAfterChanges()
{
    // Enough rows that a hit is counted on from far before it; deletes and edits between
    // two searches. Matching rows: names holding "ärg" in any case.
    const QString path = m_dir.filePath(QStringLiteral("many.mdb"));
    std::vector<Text> n;
    for (int i = 1; i <= 1000; ++i)
        n.push_back(i % 37 == 0  ? QStringLiteral("ÄRGER %1").arg(i)
                    : i % 5 == 0 ? Text()
                                 : QStringLiteral("Person %1").arg(i));
    makeBook(path, names(n));
    Book book(path);
    auto &rs = book.rs;
    const QString criterion = QStringLiteral("TXT0 LIKE '%ärg%'");
    rs.SetFilter(criterion);
    Keys expected;
    for (int i = 37; i <= 1000; i += 37)
        expected.push_back(i);
    QCOMPARE(visibleKeys(rs), expected);

    rs.ClearFilter();
    rs.Find(QStringLiteral("TBL_PERSON_ID = 74"));
    rs.Delete();
    rs.Find(QStringLiteral("TBL_PERSON_ID = 111"));
    rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("no longer"));
    rs.Update();
    rs.Find(QStringLiteral("TBL_PERSON_ID = 500"));
    rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("Wärg"));
    rs.Update();
    rs.Find(QStringLiteral("TBL_PERSON_ID = 999")); // 27 * 37: a match, now Null
    rs.SetValue(QStringLiteral("TXT0"), QVariant());
    rs.Update();
    rs.SetFilter(criterion);
    expected = {37,  148, 185, 222, 259, 296, 333, 370, 407, 444, 481, 500, 518,
                555, 592, 629, 666, 703, 740, 777, 814, 851, 888, 925, 962};
    QCOMPARE(visibleKeys(rs), expected);
}

void TstLayout::orderOfEntryAfterSortAndDelete()
{
    const QString path = m_dir.filePath(QStringLiteral("entry.mdb"));
    makeBook(path, names({QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("d"),
                          QStringLiteral("b"), QStringLiteral("a")}));
    Book book(path);
    auto &rs = book.rs;
    rs.SetSort(QStringLiteral("TXT0"));
    QCOMPARE(visibleKeys(rs), (Keys{2, 5, 4, 1, 3}));
    rs.SetSort(QString());
    QCOMPARE(visibleKeys(rs), (Keys{1, 2, 3, 4, 5}));
    // A bookmark and positions in the order of entry, then after a delete in it.
    rs.Find(QStringLiteral("TBL_PERSON_ID = 4"));
    const auto four = rs.Bookmark();
    QCOMPARE(rs.AbsolutePosition(), 4);
    rs.Find(QStringLiteral("TBL_PERSON_ID = 2"));
    rs.Delete();
    rs.MoveNext();
    QCOMPARE(currentKey(rs), 3);
    QCOMPARE(rs.AbsolutePosition(), 2);
    rs.SetBookmark(four);
    QCOMPARE(rs.AbsolutePosition(), 3);
    QCOMPARE(visibleKeys(rs), (Keys{1, 3, 4, 5}));
    rs.SetSort(QStringLiteral("TXT0"));
    QCOMPARE(visibleKeys(rs), (Keys{5, 4, 1, 3}));
    rs.SetSort(QString());
    QCOMPARE(visibleKeys(rs), (Keys{1, 3, 4, 5}));
    rs.AddNew();
    rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("e"));
    rs.Update();
    QCOMPARE(visibleKeys(rs), (Keys{1, 3, 4, 5, 6}));
    QCOMPARE(rs.RecordCount(), 5);
}

void TstLayout::loadInRangesKeepsEveryRow_data()
{
    QTest::addColumn<int>("longFrom"); // the first key with a long address
    QTest::newRow("every range in its place") << 100001;
    QTest::newRow("the last range outgrows its place") << 75001;
}

void TstLayout::loadInRangesKeepsEveryRow()
{
    // Enough rows to be read in ranges on several threads, each range's text straight into
    // its place in one buffer. With long addresses in the last quarter, on four processors or
    // more that range's text outgrows its place and is copied instead. Every row keeps its
    // key and its texts.
    QFETCH(int, longFrom);
    const QString path = m_dir.filePath(QStringLiteral("ranges%1.mdb").arg(longFrom));
    makeBook(path, {});
    exec(path, QStringLiteral(
                   "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < "
                   "100000) INSERT INTO TBL_PERSON(TBL_PERSON_ID, TXT0, TXT3) SELECT n, 'n' || n, "
                   "CASE WHEN n >= %1 THEN replace(hex(zeroblob(400)), '0', 'x') || n END FROM k")
                   .arg(longFrom)
                   .toUtf8()
                   .constData());
    Book book(path);
    auto &rs = book.rs;
    QCOMPARE(rs.RecordCount(), 100000);
    const auto marks = rs.VisibleBookmarks();
    const std::string longText(800, 'x');
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const int key = int(i) + 1;
        QCOMPARE(rs.KeyOf(marks[i]), key);
        QCOMPARE(rs.Utf8Of(marks[i], 0),
                 std::optional<std::string_view>("n" + std::to_string(key)));
        const std::optional<std::string_view> address = rs.Utf8Of(marks[i], 3);
        if (key >= longFrom)
            QCOMPARE(address, std::optional<std::string_view>(longText + std::to_string(key)));
        else
            QVERIFY(!address);
    }
    rs.Find(QStringLiteral("TBL_PERSON_ID = 75001"));
    QCOMPARE(rs.AbsolutePosition(), 75001);
    rs.SetFilter(QStringLiteral("TXT0 LIKE '%n9999%'"));
    QCOMPARE(visibleKeys(rs),
             (Keys{9999, 99990, 99991, 99992, 99993, 99994, 99995, 99996, 99997, 99998, 99999}));
}

QTEST_GUILESS_MAIN(TstLayout)
#include "tst_layout.moc"
