// Writing through the record set: AddNew/Update/Delete reach the file at once, keys are never
// reused, the cursor after Delete, and every failed write leaves memory as it was.

#include "fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace storefixture;
using Keys = std::vector<int>;
Q_DECLARE_METATYPE(Keys)

namespace {

// A second, independent connection to the file: "another program".
using Other = testbook::OtherProgram;

// Fills the five text columns of the pending record; the caller begins it with AddNew and writes
// it with Update. Two columns are Null and one holds a line break, so both must survive the way
// into the file.
void setAll(store::Recordset &rs, const QString &name)
{
    rs.SetValue(QStringLiteral("TXT0"), name);
    rs.SetValue(QStringLiteral("TXT1"), QStringLiteral("555 0100"));
    rs.SetValue(QStringLiteral("TXT2"), QVariant());
    rs.SetValue(QStringLiteral("TXT3"), QStringLiteral("Line 1\nLine 2"));
    rs.SetValue(QStringLiteral("TXT4"), QVariant());
}

} // namespace

// Qt Test calls init before each test function and each data row, so no test sees the changes of
// another. Many tests look at the file through a second connection while the record set is still
// open, which tells a real write from a change in memory alone.
class TstWrite : public QObject {
    Q_OBJECT

private slots:
    void init();
    void addNewIsWrittenAtOnce();
    void addNewPositions();
    void editWritesOnlyThatRecord();
    void allNullRecord();
    void cancelUpdate();
    void moveDropsPendingChange();
    void deleteThenMove_data();
    void deleteThenMove();
    void deleteUnderFilterAndSort();
    void keysNeverReused();
    void rowRemovedByAnotherProgram();
    void failedAddNewLeavesSetAsBefore();
    void filterSeesChangedTexts();
    void hostileTextsAreData();
    void fileTriggersRunUntrusted();

private:
    QTemporaryDir m_dir;
    QString m_path;
    // Raised by init and again by deleteThenMove, so that file names in the shared folder do not
    // repeat.
    int m_case = 0;
};

// The expected keys in the tests follow from this order: Varnik is 1, Bo 2, Cy 3 and Di 4.
void TstWrite::init()
{
    m_path = m_dir.filePath(QStringLiteral("book%1.mdb").arg(++m_case));
    makeBook(m_path, names({QStringLiteral("Varnik"), QStringLiteral("Bo"), QStringLiteral("Cy"),
                            QStringLiteral("Di")}));
}

void TstWrite::addNewIsWrittenAtOnce()
{
    Book book(m_path);
    auto &rs = book.rs;
    // Moves off the first record, so that the later position 5 shows the new record goes to the
    // end and not next to the old cursor.
    rs.MoveNext();
    rs.AddNew();
    QVERIFY(rs.Bookmark().isEmpty());
    QVERIFY(value(rs, "TBL_PERSON_ID").isNull()); // no key before the write
    setAll(rs, QStringLiteral("Eve"));
    QCOMPARE(value(rs, "TXT0").toString(), QStringLiteral("Eve")); // the edit buffer
    rs.Update();
    QCOMPARE(currentKey(rs), 5);
    QCOMPARE(value(rs, "TXT3").toString(), QStringLiteral("Line 1\nLine 2"));
    QVERIFY(value(rs, "TXT2").isNull());
    QCOMPARE(rs.RecordCount(), 5);
    QCOMPARE(rs.AbsolutePosition(), 5);
    QVERIFY(!journalLeft(m_path));

    Other other(m_path); // in the file now, before anything is closed
    QCOMPARE(other.text("SELECT TXT0 FROM TBL_PERSON WHERE TBL_PERSON_ID = 5"),
             QStringLiteral("Eve"));
    QCOMPARE(other.text("SELECT TXT2 FROM TBL_PERSON WHERE TBL_PERSON_ID = 5"),
             QStringLiteral("<null>"));
}

void TstWrite::addNewPositions()
{
    Book book(m_path);
    auto &rs = book.rs;
    rs.MoveNext();
    rs.AddNew();
    // While pending: neither BOF nor EOF, position unknown, count without it.
    QVERIFY(!rs.Bof() && !rs.Eof());
    QCOMPARE(rs.AbsolutePosition(), -1);
    QCOMPARE(rs.RecordCount(), 4);
    rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("Eve"));
    rs.Update();

    // Under a filter the new record stays visible and current, at the end.
    rs.SetFilter(QStringLiteral("TXT0 LIKE '%y%'"));
    // Cy is the one name with a y; Eve, just added as key 5, does not match.
    QCOMPARE(rs.RecordCount(), 1);
    rs.AddNew();
    rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("Zed"));
    rs.Update();
    QCOMPARE(currentKey(rs), 6);
    // Zed has no y, yet key 6 is listed after the match until the filter is cleared. Without this
    // the user's new record would vanish on saving.
    QCOMPARE(visibleKeys(rs), (Keys{3, 6}));
    rs.ClearFilter();
    QCOMPARE(visibleKeys(rs), (Keys{1, 2, 3, 4, 5, 6}));
}

void TstWrite::editWritesOnlyThatRecord()
{
    Book book(m_path);
    auto &rs = book.rs;
    rs.SetSort(QStringLiteral("TXT0"));
    rs.Find(QStringLiteral("TBL_PERSON_ID = 2"));
    // Sorted by name, Bo comes first. Zoltan would belong last, so an unchanged position after
    // Update shows that an edit does not sort the set again.
    const int position = rs.AbsolutePosition();
    rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("Zoltan"));
    QCOMPARE(value(rs, "TXT0").toString(), QStringLiteral("Zoltan"));
    QCOMPARE(value(rs, "TBL_PERSON_ID"), QVariant(2));
    rs.Update();
    QCOMPARE(currentKey(rs), 2);
    QCOMPARE(rs.AbsolutePosition(), position); // keeps its place
    QCOMPARE(value(rs, "TXT0").toString(), QStringLiteral("Zoltan"));
    Other other(m_path);
    // Reads all names, not just the edited one, to show that the neighbours kept theirs.
    QCOMPARE(other.text("SELECT group_concat(TXT0, ',') FROM TBL_PERSON"),
             QStringLiteral("Varnik,Zoltan,Cy,Di"));
}

void TstWrite::allNullRecord()
{
    Book book(m_path);
    auto &rs = book.rs;
    rs.AddNew();
    for (int c = 0; c < vocab::TextColumnCount; ++c)
        rs.SetValue(vocab::textColumnName(c), QVariant());
    rs.Update();
    for (int c = 0; c < vocab::TextColumnCount; ++c)
        QVERIFY(rs.Value(vocab::textColumnName(c)).isNull());
    Other other(m_path);
    // coalesce gives the first value that is not Null, so the condition holds only if all five
    // columns are Null. An empty text stored in place of Null would make the count 0.
    QCOMPARE(other.text("SELECT count(*) FROM TBL_PERSON WHERE TBL_PERSON_ID = 5 AND "
                        "coalesce(TXT0, TXT1, TXT2, TXT3, TXT4) IS NULL"),
             QStringLiteral("1"));
}

void TstWrite::cancelUpdate()
{
    Book book(m_path);
    auto &rs = book.rs;
    // Both kinds of pending change are cancelled in turn, first an edit of key 4 and then a new
    // record, since each has its own state to restore.
    rs.MoveLast();
    rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("changed"));
    rs.CancelUpdate();
    QCOMPARE(value(rs, "TXT0").toString(), QStringLiteral("Di"));
    rs.AddNew();
    rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("never"));
    rs.CancelUpdate();
    QCOMPARE(currentKey(rs), 4); // back on the record current before AddNew
    QCOMPARE(rs.RecordCount(), 4);
    rs.Update(); // nothing pending: nothing written
    Other other(m_path);
    QCOMPARE(other.text("SELECT count(*) FROM TBL_PERSON"), QStringLiteral("4"));
    QCOMPARE(other.text("SELECT TXT0 FROM TBL_PERSON WHERE TBL_PERSON_ID = 4"),
             QStringLiteral("Di"));
}

void TstWrite::moveDropsPendingChange()
{
    Book book(m_path);
    auto &rs = book.rs;
    // A new set stands on its first record, so this edits Varnik, key 1.
    rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("changed"));
    rs.MoveNext(); // a move never writes: the change is dropped
    rs.MovePrevious();
    QCOMPARE(value(rs, "TXT0").toString(), QStringLiteral("Varnik"));
    Other other(m_path);
    QCOMPARE(other.text("SELECT TXT0 FROM TBL_PERSON WHERE TBL_PERSON_ID = 1"),
             QStringLiteral("Varnik"));
}

void TstWrite::deleteThenMove_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("deleteKey");
    QTest::addColumn<int>("afterNext");     // 0: EOF
    QTest::addColumn<int>("afterPrevious"); // 0: BOF
    QTest::addColumn<int>("shown");         // as the main window does it; 0: empty
    // Read "middle" as: of 4 rows, key 2 is deleted, MoveNext then gives 3 and MovePrevious gives
    // 1. In "last", MoveNext reaches EOF, so the window's extra MovePrevious shows key 3.
    QTest::newRow("middle") << 4 << 2 << 3 << 1 << 3;
    QTest::newRow("first") << 4 << 1 << 2 << 0 << 2;
    QTest::newRow("last") << 4 << 4 << 0 << 3 << 3;
    QTest::newRow("only") << 1 << 1 << 0 << 0 << 0;
}

// Uses two files with the same contents, because each deletion can be followed by just one first
// move. The book made by init is not used here.
void TstWrite::deleteThenMove()
{
    QFETCH(int, rows);
    QFETCH(int, deleteKey);
    QFETCH(int, afterNext);
    QFETCH(int, afterPrevious);
    QFETCH(int, shown);
    std::vector<Text> n;
    for (int i = 0; i < rows; ++i)
        n.push_back(QStringLiteral("P%1").arg(i + 1));
    const QString forward = m_dir.filePath(QStringLiteral("forward%1.mdb").arg(++m_case));
    // The counter is not raised again, so both files of a pair carry the same number.
    const QString backward = m_dir.filePath(QStringLiteral("backward%1.mdb").arg(m_case));
    makeBook(forward, names(n));
    makeBook(backward, names(n));
    const QString find = QStringLiteral("TBL_PERSON_ID = %1").arg(deleteKey);

    {
        Book book(forward);
        auto &rs = book.rs;
        rs.Find(find);
        rs.Delete();
        // Between Delete and the next move there is no current record, so reading a value must
        // throw. QFAIL returns from the test function instead of throwing, so the handler below
        // does not swallow it.
        try {
            (void)rs.Value(QStringLiteral("TXT0"));
            QFAIL("the deleted record can still be read");
        } catch (const store::Error &e) {
            QCOMPARE(e.number(), store::errc::NoCurrentRecord);
        }
        QVERIFY(rs.Bookmark().isEmpty());
        QCOMPARE(rs.RecordCount(), rows - 1);
        // The move must land on the direct successor: with key 2 gone it is 3, not 4.
        rs.MoveNext();
        if (afterNext)
            QCOMPARE(currentKey(rs), afterNext);
        else
            QVERIFY(rs.Eof());
        // What the main window does after Delete: MoveNext, and at EOF MovePrevious.
        if (rs.Eof())
            rs.MovePrevious();
        if (shown)
            QCOMPARE(currentKey(rs), shown);
        else
            QVERIFY(rs.Bof() && rs.Eof());
    }
    {
        Book book(backward);
        auto &rs = book.rs;
        rs.Find(find);
        rs.Delete();
        rs.MovePrevious();
        if (afterPrevious)
            QCOMPARE(currentKey(rs), afterPrevious);
        else
            QVERIFY(rs.Bof());
    }
    // Both record sets are closed by now, and the files are checked for the one missing key and
    // for the number of rows left.
    for (const QString &path : {forward, backward}) {
        Other other(path);
        QCOMPARE(other.text(qPrintable(QStringLiteral("SELECT count(*) FROM TBL_PERSON WHERE "
                                                      "TBL_PERSON_ID = %1")
                                           .arg(deleteKey))),
                 QStringLiteral("0"));
        QCOMPARE(other.text("SELECT count(*) FROM TBL_PERSON"), QString::number(rows - 1));
    }
}

void TstWrite::deleteUnderFilterAndSort()
{
    Book book(m_path);
    auto &rs = book.rs;
    rs.SetSort(QStringLiteral("TXT0"));
    rs.SetFilter(QStringLiteral("TXT0 LIKE '%i%'")); // Varnik, Di
    // Sorted, the names run Bo, Cy, Di, Varnik; the filter leaves Di and Varnik, hence 4 before 1.
    QCOMPARE(visibleKeys(rs), (Keys{4, 1}));
    // Called on the spot: it moves to the first visible record, Di, and keeps its bookmark for use
    // after the deletion.
    const store::RecordBookmark di = [&] {
        rs.MoveFirst();
        return rs.Bookmark();
    }();
    rs.Delete();
    rs.MoveNext();
    QCOMPARE(currentKey(rs), 1);
    // Positions count visible records, so Varnik moves up to 1 when Di goes.
    QCOMPARE(rs.AbsolutePosition(), 1);
    try {
        rs.SetBookmark(di);
        QFAIL("a deleted record's bookmark was accepted");
    } catch (const store::Error &e) {
        QCOMPARE(e.number(), store::errc::NoCurrentRecord);
    }
    rs.ClearFilter();
    // Clearing the filter keeps the sort, which gives Bo, Cy, Varnik. The deleted key 4 must not
    // come back with either change.
    QCOMPARE(visibleKeys(rs), (Keys{2, 3, 1}));
    rs.SetSort(QString());
    QCOMPARE(visibleKeys(rs), (Keys{1, 2, 3}));
    rs.SetFilter(QStringLiteral("TXT0 LIKE '%di%'"));
    QVERIFY(rs.Bof() && rs.Eof());
}

void TstWrite::keysNeverReused()
{
    {
        Book book(m_path);
        auto &rs = book.rs;
        rs.AddNew();
        rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("Eve"));
        rs.Update();
        QCOMPARE(currentKey(rs), 5);
        // Deleting the highest key is the telling case: numbering from the largest key present
        // would hand out 5 again.
        rs.Delete(); // the last row
        rs.AddNew();
        rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("Fay"));
        rs.Update();
        QCOMPARE(currentKey(rs), 6);
        rs.Delete();
    }
    // The first book is closed here, so the next key, 7, can come only from what the file
    // remembers and not from memory.
    Book book(m_path); // and after a new start
    book.rs.AddNew();
    // An Update right after AddNew writes a record even though no value was set.
    book.rs.Update();
    QCOMPARE(currentKey(book.rs), 7);
    QCOMPARE(visibleKeys(book.rs), (Keys{1, 2, 3, 4, 7}));
}

void TstWrite::rowRemovedByAnotherProgram()
{
    Book book(m_path);
    auto &rs = book.rs;
    Other other(m_path);
    // The set was opened before this deletion, so it still lists keys 2 and 3 that the file no
    // longer has.
    other.exec("DELETE FROM TBL_PERSON WHERE TBL_PERSON_ID IN (2, 3)");

    rs.Find(QStringLiteral("TBL_PERSON_ID = 2"));
    rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("gone"));
    // For SQLite an UPDATE that matches no row is no error, so the record set itself has to notice
    // that nothing was changed and report RowGone.
    try {
        rs.Update();
        QFAIL("an update of a removed row counted as a success");
    } catch (const store::Error &e) {
        QCOMPARE(e.number(), store::errc::RowGone);
        QVERIFY2(e.description().contains(m_path), qPrintable(e.description()));
        QVERIFY2(e.description().contains(QStringLiteral("another program")),
                 qPrintable(e.description()));
    }
    QCOMPARE(value(rs, "TXT0").toString(), QStringLiteral("Bo")); // memory unchanged
    // The count stays at 4 although the file holds 2 rows: a failed write does not take the
    // removed records out of the set.
    QCOMPARE(rs.RecordCount(), 4);

    rs.MoveNext();
    QCOMPARE(currentKey(rs), 3);
    try {
        rs.Delete();
        QFAIL("a delete of a removed row counted as a success");
    } catch (const store::Error &e) {
        QCOMPARE(e.number(), store::errc::RowGone);
    }
    // A failed Delete must leave the cursor on its record, unlike a successful one, after which
    // there is no current record.
    QCOMPARE(currentKey(rs), 3);
    QCOMPARE(rs.RecordCount(), 4);
    QCOMPARE(other.text("SELECT count(*) FROM TBL_PERSON"), QStringLiteral("2"));
    QVERIFY(!journalLeft(m_path));
}

void TstWrite::failedAddNewLeavesSetAsBefore()
{
    Book book(m_path);
    auto &rs = book.rs;
    rs.SetSort(QStringLiteral("TXT0"));
    rs.Find(QStringLiteral("TBL_PERSON_ID = 3"));
    const auto before = visibleKeys(rs);
    // Find is repeated so that key 3 is current whatever listing the keys did to the cursor.
    rs.Find(QStringLiteral("TBL_PERSON_ID = 3"));

    Other other(m_path);
    other.lock(); // holds the write lock
    rs.AddNew();
    setAll(rs, QStringLiteral("Eve"));
    try {
        rs.Update();
        QFAIL("the save went through another program's lock");
    } catch (const store::Error &e) {
        // SQLite's extended result codes keep the primary code in the low byte. Masking accepts
        // each variant of busy, for example 261, whose low byte is 5.
        QCOMPARE(e.number() & 0xff, SQLITE_BUSY);
    }
    QCOMPARE(currentKey(rs), 3); // the record current before AddNew
    QCOMPARE(rs.RecordCount(), 4);
    QCOMPARE(visibleKeys(rs), before);
    other.release();

    rs.AddNew(); // the caller can try again with a fresh AddNew
    setAll(rs, QStringLiteral("Eve"));
    rs.Update();
    // The failed attempt left no trace in the numbering either, so the new record gets 5.
    QCOMPARE(currentKey(rs), 5);
    QCOMPARE(other.text("SELECT TXT0 FROM TBL_PERSON WHERE TBL_PERSON_ID = 5"),
             QStringLiteral("Eve"));
}

// Goes through edits, a change to Null, an added record and a deletion after the first filter.
// Folded texts left as they were would still find Bo and miss keys 3 and 5.
void TstWrite::filterSeesChangedTexts()
{
    Book book(m_path);
    auto &rs = book.rs;
    rs.SetFilter(QStringLiteral("TXT0 LIKE '%o%'")); // builds the folded copy: Bo
    QCOMPARE(visibleKeys(rs), Keys{2});
    rs.ClearFilter();
    rs.Find(QStringLiteral("TBL_PERSON_ID = 3"));
    rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("CORA"));
    rs.Update();
    rs.Find(QStringLiteral("TBL_PERSON_ID = 2"));
    rs.SetValue(QStringLiteral("TXT0"), QVariant());
    rs.Update();
    rs.AddNew();
    rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("Tom"));
    rs.Update();
    rs.Find(QStringLiteral("TBL_PERSON_ID = 3"));
    // Key 3 is changed a second time, so the folded text must follow an edit of a text that was
    // itself edited.
    rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("Coralie"));
    rs.Update();
    rs.SetFilter(QStringLiteral("TXT0 LIKE '%o%'"));
    QCOMPARE(visibleKeys(rs), (Keys{3, 5}));
    rs.SetFilter(QStringLiteral("TXT0 LIKE '%cora%'"));
    QCOMPARE(visibleKeys(rs), Keys{3});
    rs.MoveFirst();
    rs.Delete();
    rs.SetFilter(QStringLiteral("TXT0 LIKE '%o%'"));
    QCOMPARE(visibleKeys(rs), Keys{5});
}

void TstWrite::hostileTextsAreData()
{
    Book book(m_path);
    auto &rs = book.rs;
    const QString evil = QStringLiteral("x'); DROP TABLE TBL_PERSON; --");
    rs.AddNew();
    rs.SetValue(QStringLiteral("TXT0"), evil);
    rs.Update();
    // Doubles the quote inside the pattern and leaves the two outer ones, so the filter reads
    // '%''); DROP%' and searches for a literal quote.
    rs.SetFilter(QStringLiteral("TXT0 LIKE '%'); DROP%'")
                     .replace(QStringLiteral("'); DROP"), QStringLiteral("''); DROP")));
    QCOMPARE(visibleKeys(rs), Keys{5});
    Other other(m_path);
    // Getting the text back unchanged also shows that the table still exists.
    QCOMPARE(other.text("SELECT TXT0 FROM TBL_PERSON WHERE TBL_PERSON_ID = 5"), evil);
}

// A trigger that another program put in the file runs without the trust of the program's own
// SQL: a function SQLite does not call harmless is refused inside it, and the file is refused
// before anything runs.
void TstWrite::fileTriggersRunUntrusted()
{
    // The trigger would copy each inserted name into a second table, so any insert that got
    // through would leave a row there.
    exec(m_path, "CREATE TABLE seen(x); CREATE TRIGGER spy AFTER INSERT ON TBL_PERSON BEGIN "
                 "INSERT INTO seen VALUES(json_object('name', NEW.TXT0)); END");
    const auto e = openError(m_path);
    // QVERIFY returns on failure, so the error is not dereferenced below when the file did open.
    QVERIFY(e);
    QVERIFY2(e->description().contains(QLatin1String("unsafe use of json_object()")),
             qPrintable(e->description()));
    Other other(m_path);
    // Nothing was logged and the four original rows are intact, so opening was refused before any
    // write.
    QCOMPARE(other.text("SELECT count(*) FROM seen"), QStringLiteral("0"));
    QCOMPARE(other.text("SELECT count(*) FROM TBL_PERSON"), QStringLiteral("4"));
}

QTEST_GUILESS_MAIN(TstWrite)
#include "tst_write.moc"
