// Sort mode of the main window: entering and leaving it, the two orders, the record kept
// across them, and the order outliving sort mode (navigation, position, the result list).
#include "harness.h"

#include "common/vocabulary.h"

#include <QTest>

using namespace findsort;
namespace Cmd = vocab::Cmd;

// Every test opens its own window on persons(), so an order or mode set in one does not reach the
// next.
class TstSort : public QObject, protected Harness {
    Q_OBJECT
private slots:
    void initTestCase() { start(); }
    void init() { clearBoxes(); }
    void cleanup() { checkNoBoxes(); }

    void enteringSortMode();
    void fullNameOrder();
    void fullNameThenDataEntry();
    void orderOutlivesSortMode();
    void sortChoiceKeptAcrossEntries();
    void enterAppliesAndEscLeavesSort();
    void positionFrameAfterLeavingSort();
};

void TstSort::enteringSortMode()
{
    auto f = shown(persons());
    f->cmd[Cmd::Next]->click();
    const store::RecordBookmark second = f->mrst->Bookmark();
    f->cmd[Cmd::Sort]->click();
    QCOMPARE(f->Mode, frm1::ModeSort);
    QCOMPARE(f->SavedBookmark, second);
    QCOMPARE(f->cboSort->Text(), QString());
    QTRY_COMPARE(QApplication::focusWidget(), f->cboSort);
    // Sort is the one enabled button of the array, so sort mode has to be left before a test can
    // navigate.
    for (int i = 0; i < Cmd::Count; ++i)
        QCOMPARE(f->cmd[i]->isEnabled(), i == Cmd::Sort);
    QCOMPARE(f->cmd[Cmd::Sort]->Caption(), QStringLiteral("Stop Sort"));
    // Esc therefore acts as Stop Sort and Enter as a click on cmdSort;
    // enterAppliesAndEscLeavesSort() uses both keys.
    QCOMPARE(f->cancelButton(), f->cmd[Cmd::Sort]);
    QCOMPARE(f->defaultButton(), f->cmdSort);
    QVERIFY(!f->fraSort->isHidden());
    QCOMPARE(f->fraData->Caption(), QStringLiteral("Sort Records..."));

    // Enter with nothing chosen: the refusal, and the focus back in the drop-down.
    QTest::keyClick(f->cboSort, Qt::Key_Return);
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes.takeFirst().text, QStringLiteral("You did not specify field name to sort!"));
    QTRY_COMPARE(QApplication::focusWidget(), f->cboSort);
    QCOMPARE(f->Mode, frm1::ModeSort);
}

void TstSort::fullNameOrder()
{
    auto f = shown(persons());
    for (int i = 0; i < 4; ++i)
        f->cmd[Cmd::Next]->click(); // record 5 "Rate 500 Club"
    f->cmd[Cmd::Sort]->click();
    applySort(*f, QStringLiteral("Full Name"));
    QCOMPARE(f->mrst->Sort(), QStringLiteral("TXT0"));
    QCOMPARE(f->Mode, frm1::ModeSort);
    // The place of a record may change with the order, but the record itself stays current.
    QCOMPARE(currentKey(*f), 5);
    QCOMPARE(f->txt[0]->Text(), QStringLiteral("Rate 500 Club"));
    QVERIFY(m_boxes.isEmpty());

    f->cmd[Cmd::Sort]->click();
    // Read from the label itself, because position() gives "hidden" right after sort mode is left
    // with an order applied; see positionFrameAfterLeavingSort().
    const int place = f->lblAbsolutePosition->Caption().toInt();
    const QList<int> order = walk(*f);
    QCOMPARE(order.size(), PersonCount);
    QVERIFY(inNameOrder(order));
    // indexOf() counts from 0 and the label from 1: a record at index 0 has place 1.
    QCOMPARE(order.indexOf(5) + 1, place);
    QVERIFY(order.indexOf(11) < order.indexOf(12));
    f->cmd[Cmd::Last]->click();
    QCOMPARE(currentKey(*f), order.last());
}

void TstSort::fullNameThenDataEntry()
{
    auto f = shown(persons());
    f->cmd[Cmd::Last]->click();
    f->cmd[Cmd::Previous]->click();
    f->cmd[Cmd::Previous]->click(); // record 12
    f->cmd[Cmd::Sort]->click();
    f->cmd[Cmd::First]->click(); // disabled in sort mode: nothing happens
    applySort(*f, QStringLiteral("Full Name"));
    // Had the click on First worked, record 1 would be current and this check would fail.
    QCOMPARE(currentKey(*f), 12);
    applySort(*f, QStringLiteral("Data Entry"));
    // Data Entry is the absence of a sort: the string goes back to empty, and in that order key
    // and place agree, so record 12 is at "12 : 14".
    QCOMPARE(f->mrst->Sort(), QString());
    QCOMPARE(currentKey(*f), 12);
    QCOMPARE(position(*f), QStringLiteral("12 : 14"));
    f->cmd[Cmd::Sort]->click();
    QCOMPARE(walk(*f), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
}

void TstSort::orderOutlivesSortMode()
{
    auto f = shown(persons());
    f->cmd[Cmd::Sort]->click();
    applySort(*f, QStringLiteral("Full Name"));
    f->cmd[Cmd::Sort]->click();
    QCOMPARE(f->Mode, frm1::ModeBrowse);
    QCOMPARE(f->mrst->Sort(), QStringLiteral("TXT0"));

    // The result list comes in name order, and leaving find mode keeps that order.
    enterFind(*f);
    // A single space matches all 14 names, so rows holds the complete name order and serves as the
    // reference for the position and the walk at the end.
    search(*f, QStringLiteral("Full Name"), QStringLiteral(" "));
    const QList<int> rows = keysOf(*f);
    QCOMPARE(rows.size(), PersonCount);
    QVERIFY(inNameOrder(rows));
    QCOMPARE(f->txt[0]->Text(), f->lvwData->ItemText(0, 0));
    // A narrower search, 6 of 14 records, shows that a new filter does not lose the order.
    search(*f, QStringLiteral("EMail"), QStringLiteral("example"));
    QVERIFY(inNameOrder(keysOf(*f)));
    QCOMPARE(keysOf(*f).size(), 6);
    clickRow(*f, 2);
    const int picked = currentKey(*f);
    f->cmd[Cmd::Find]->click();
    QCOMPARE(currentKey(*f), picked);
    // The filter is gone again, so the place counts among all 14 records, not among the six found:
    // index 3 in rows would give "4 : 14".
    QCOMPARE(position(*f), QStringLiteral("%1 : 14").arg(rows.indexOf(picked) + 1));
    QCOMPARE(walk(*f), rows);
}

void TstSort::sortChoiceKeptAcrossEntries()
{
    auto f = shown(persons());
    f->cmd[Cmd::Sort]->click();
    applySort(*f, QStringLiteral("Full Name"));
    f->cmd[Cmd::Sort]->click();
    f->cmd[Cmd::Last]->click();
    const int last = currentKey(*f);
    f->cmd[Cmd::First]->click(); // the first record in name order
    const int first = currentKey(*f);
    // Three clicks enter, leave and enter again, which ends in sort mode with the text of the
    // drop-down carried over.
    f->cmd[Cmd::Sort]->click();
    f->cmd[Cmd::Sort]->click();
    f->cmd[Cmd::Sort]->click();
    QCOMPARE(f->cboSort->Text(), QStringLiteral("Full Name"));
    f->cmdSort->click(); // the same choice again, no new pick
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(currentKey(*f), first);
    QCOMPARE(position(*f), QStringLiteral("1 : 14"));
    // Equal keys would mean that Last and First had not moved, and the checks on first would say
    // little.
    QVERIFY(last != first);
}

void TstSort::enterAppliesAndEscLeavesSort()
{
    auto f = shown(persons());
    f->cmd[Cmd::Next]->click();
    f->cmd[Cmd::Sort]->click();
    QTRY_COMPARE(QApplication::focusWidget(), f->cboSort);
    // The text is set without applySort(), so that the Return key alone applies the sort.
    f->cboSort->SetText(QStringLiteral("Full Name"));
    QTest::keyClick(f->cboSort, Qt::Key_Return);
    QCOMPARE(f->mrst->Sort(), QStringLiteral("TXT0"));
    QCOMPARE(currentKey(*f), 2);
    QCOMPARE(f->Mode, frm1::ModeSort);
    QTRY_COMPARE(QApplication::focusWidget(), f->cboSort); // the focus stays
    QTest::keyClick(f->cboSort, Qt::Key_Escape);
    QCOMPARE(f->Mode, frm1::ModeBrowse);
    QCOMPARE(f->cmd[Cmd::Sort]->Caption(), QStringLiteral("S&ort"));
    QTRY_COMPARE(QApplication::focusWidget(), f->cmd[Cmd::Sort]);
    // Esc ends the mode only; the order and the current record stay.
    QCOMPARE(f->mrst->Sort(), QStringLiteral("TXT0"));
    QCOMPARE(currentKey(*f), 2);
}

void TstSort::positionFrameAfterLeavingSort()
{
    auto f = shown(persons());
    f->cmd[Cmd::Next]->click();
    f->cmd[Cmd::Sort]->click();
    applySort(*f, QStringLiteral("Full Name"));
    QVERIFY(!f->fraCurrentRecord->isHidden());
    f->cmd[Cmd::Sort]->click();
    // The frame is hidden on leaving, though record 2 is still shown, and comes back with the next
    // move.
    QCOMPARE(position(*f), QStringLiteral("hidden"));
    QCOMPARE(f->txt[0]->Text(), QStringLiteral("Sean O'Brien"));
    f->cmd[Cmd::Next]->click();
    QVERIFY(!f->fraCurrentRecord->isHidden());
}

QTEST_MAIN(TstSort)
#include "tst_sort.moc"
