// Find mode of the main window: entering and leaving it, the literal containment search, the
// result list's rows, picking a row, and the keys of the find frame.
#include "harness.h"

#include "common/vocabulary.h"

#include <QHeaderView>
#include <QTest>

using namespace findsort;
namespace Cmd = vocab::Cmd;

// Each test shows its own window on persons(), so no filter, mode or current record carries over
// from one case to the next. QObject has to be the first base for moc. Harness is a plain
// protected base that lends its helpers and the box list.
class TstFind : public QObject, protected Harness {
    Q_OBJECT
private slots:
    void initTestCase() { start(); }
    void init() { clearBoxes(); }
    // Qt Test runs init() and cleanup() around every test function and every data row, so an
    // unexpected box fails the case that opened it. A test that expects a box must remove it from
    // m_boxes itself.
    void cleanup() { checkNoBoxes(); }

    void enteringFindMode();
    void literalSearch_data();
    void literalSearch();
    void resultRows();
    void searchWithoutMatch();
    void pickRowThenStopFind();
    void stopFindWithoutPick();
    void stopFindAfterNoMatchAfterPick();
    void typingCoversTheList();
    void gotFocusSelectsTheText();
    void enterAppliesAndEscLeaves();
    void enterAfterRecordBoxHadFocus();
    void pickByKeyboard_data();
    void pickByKeyboard();
    void criterionWithQuotes();
};

void TstFind::enteringFindMode()
{
    auto f = shown(persons());
    // Leaving the first record makes the later checks meaningful: a window that fell back to
    // record 1 on entry would fail them.
    f->cmd[Cmd::Last]->click(); // the last record
    const store::RecordBookmark last = f->mrst->Bookmark();
    enterFind(*f);

    QCOMPARE(f->cboFind->Text(), QStringLiteral("Full Name"));
    QCOMPARE(f->txtFind->Text(), QString());
    // Focus may arrive only after events are processed, so the check retries instead of comparing
    // once.
    QTRY_COMPARE(QApplication::focusWidget(), f->cboFind);
    // Find is the one command left enabled, as it is also the way out of the mode.
    for (int i = 0; i < Cmd::Count; ++i)
        QCOMPARE(f->cmd[i]->isEnabled(), i == Cmd::Find);
    QCOMPARE(f->cmd[Cmd::Find]->Caption(), QStringLiteral("Stop Find"));
    // The cancel button answers Escape and the default button answers Enter, so Escape leaves find
    // mode and Enter runs the search.
    QCOMPARE(f->cancelButton(), f->cmd[Cmd::Find]);
    QCOMPARE(f->defaultButton(), f->cmdFind);
    QVERIFY(!f->fraFind->isHidden());
    QCOMPARE(f->fraData->Caption(), QStringLiteral("Find Records..."));
    // Just entered: compact, list disabled, no filter, the entry record current.
    QCOMPARE(f->Height(), double(f->CompactHeight()));
    QVERIFY(!f->lvwData->isEnabled());
    QCOMPARE(f->mrst->Filter(), QString());
    QCOMPARE(f->SavedBookmark, last);
    QCOMPARE(currentKey(*f), PersonCount);

    // A second entry starts afresh: field and text are reset.
    f->cboFind->SetText(QStringLiteral("Phone"));
    f->txtFind->SetText(QStringLiteral("555"));
    // The same button toggles the mode, so this click leaves it. That is why enterFind() may be
    // called only in browse mode.
    f->cmd[Cmd::Find]->click();
    QCOMPARE(f->Mode, frm1::ModeBrowse);
    enterFind(*f);
    QCOMPARE(f->cboFind->Text(), QStringLiteral("Full Name"));
    QCOMPARE(f->txtFind->Text(), QString());
}

void TstFind::literalSearch_data()
{
    // Each row gives the caption chosen in the field box, the text typed, and the keys expected in
    // list order, which without a sort is the order of entry.
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("keys");

    QTest::newRow("at the start") << "Full Name"
                                  << "Sean" << QList<int>{2};
    // Matches "Brie" in O'Brien and "brie" in Obrien, so the row depends on letter case being
    // ignored as well.
    QTest::newRow("in the middle") << "Full Name"
                                   << "Brie" << QList<int>{2, 3};
    QTest::newRow("at the end") << "Full Name"
                                << "Shop" << QList<int>{8, 9};
    QTest::newRow("whole value") << "Full Name"
                                 << "Zed Ende" << QList<int>{14};
    QTest::newRow("letter case ignored") << "Full Name"
                                         << "aNNa bERG" << QList<int>{11, 12};
    QTest::newRow("apostrophe") << "Full Name"
                                << "O'Brien" << QList<int>{2};
    QTest::newRow("apostrophe, other case") << "Full Name"
                                            << "o'BRIEN" << QList<int>{2};
    QTest::newRow("apostrophe alone") << "Full Name"
                                      << "'" << QList<int>{2};
    // Read as a wildcard, the percent sign would let "Rate 500 Club" (5) match too.
    QTest::newRow("percent") << "Full Name"
                             << "50%" << QList<int>{4};
    QTest::newRow("percent alone") << "Full Name"
                                   << "%" << QList<int>{4};
    // As a wildcard for one character, the underscore would also find "axb Studio" (7).
    QTest::newRow("underscore") << "Full Name"
                                << "a_b" << QList<int>{6};
    // Read as a character set, [x] would match a lone x and bring in 7 and 9.
    QTest::newRow("brackets") << "Full Name"
                              << "[x]" << QList<int>{8};
    QTest::newRow("star") << "Full Name"
                          << "*" << QList<int>{10};
    QTest::newRow("spaces are text") << "Full Name"
                                     << " * " << QList<int>{10};
    // Case has to be ignored beyond ASCII: the typed text has a small e acute and a small o
    // umlaut, the stored name has both as capitals.
    QTest::newRow("accented, other case")
        << "Full Name" << QStringLiteral("\u00e9MILE \u00f6LANDER") << QList<int>{13};
    QTest::newRow("phone") << "Phone"
                           << "0111" << QList<int>{11};
    // The eight persons left out (2, 5 to 10 and 14) are those with a Null e-mail.
    QTest::newRow("e-mail, Null never matches") << "EMail"
                                                << "example" << QList<int>{1, 3, 4, 11, 12, 13};
    QTest::newRow("address") << "Address"
                             << "dub" << QList<int>{2};
    QTest::newRow("description") << "Description"
                                 << "own" << QList<int>{1};
    // All fourteen names contain a space. The search text must reach the filter untrimmed to count
    // as a space here.
    QTest::newRow("one space: every name")
        << "Full Name"
        << " " << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
}

void TstFind::literalSearch()
{
    QFETCH(QString, label);
    QFETCH(QString, text);
    QFETCH(QList<int>, keys);

    // Built anew for every data row, so a search never starts from the filter of the row before.
    auto f = shown(persons());
    enterFind(*f);
    search(*f, label, text);

    QCOMPARE(keysOf(*f), keys);
    // After a search with matches: expanded, list enabled and focused, filter in force, no
    // current record; the display shows the first match.
    QCOMPARE(f->Mode, frm1::ModeFind);
    QCOMPARE(f->Height(), double(f->ExpandedHeight()));
    QVERIFY(f->lvwData->isEnabled());
    QTRY_COMPARE(QApplication::focusWidget(), f->lvwData);
    // The count is that of the filtered set, not of the table: "Brie" gives 2, and the position
    // frame then reads "1 : 2".
    QCOMPARE(f->mrst->RecordCount(), int(keys.size()));
    // Being at EOF while the first match is displayed is what lets Stop Find tell a mere search
    // from a pick.
    QVERIFY(f->mrst->Eof());
    QCOMPARE(position(*f), QStringLiteral("1 : %1").arg(keys.size()));
    QCOMPARE(f->txt[0]->Text(), f->lvwData->ItemText(0, 0));
}

void TstFind::resultRows()
{
    auto f = shown(persons());
    enterFind(*f);
    // The letter r occurs in nine names, among them persons with a Null phone (4) and with a Null
    // e-mail (2, 5, 10), so the loop below meets filled and empty cells.
    search(*f, QStringLiteral("Full Name"), QStringLiteral("r"));
    const QList<int> keys = keysOf(*f);
    QCOMPARE(keys, (QList<int>{1, 2, 3, 4, 5, 10, 11, 12, 13}));

    const std::vector<Row> all = persons();
    const auto *model = f->lvwData->model();
    QCOMPARE(model->columnCount(), 3);
    for (int r = 0; r < keys.size(); ++r) {
        // Rows of the list skip persons, so the source is found through the key: row 5 holds key
        // 10, at index 9 of the table.
        const Row &p = all[std::size_t(keys[r] - 1)];
        QCOMPARE(f->lvwData->ItemKey(r), QStringLiteral("KEY_%1").arg(keys[r]));
        for (int c = 0; c < 3; ++c) {
            const QModelIndex at = model->index(r, c);
            QCOMPARE(at.data(Qt::DisplayRole).toString(), p.text(c).value_or(QString()));
            // The phone and e-mail cells carry the person's name as tooltip. The name column has
            // none.
            QCOMPARE(at.data(Qt::ToolTipRole).toString(), c == 0 ? QString() : *p.text(0));
            QVERIFY(at.data(Qt::DecorationRole).isNull());
        }
    }
    // A Null phone and a Null e-mail are empty cells.
    QCOMPARE(f->lvwData->ItemText(keys.indexOf(4), 1), QString());
    QCOMPARE(f->lvwData->ItemText(keys.indexOf(2), 2), QString());

    // A click on a column header does not sort the rows.
    auto *header = f->lvwData->horizontalHeader();
    // The point is ten pixels inside the first column, in the coordinates of the header's
    // viewport, which is the widget that receives the mouse.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
    QCOMPARE(keysOf(*f), keys);
}

void TstFind::searchWithoutMatch()
{
    auto f = shown(persons());
    // The window starts on record 1, so two steps make 3 the record to come back to.
    f->cmd[Cmd::Next]->click();
    f->cmd[Cmd::Next]->click(); // record 3
    enterFind(*f);
    // A search with matches first, so that rows stay behind in the covered list.
    search(*f, QStringLiteral("Full Name"), QStringLiteral("Anna"));
    QCOMPARE(f->lvwData->ItemCount(), 2);
    // The table has an Obrien, but no name continues with 's, so the search finds nothing, and its
    // apostrophe also tests the quoting.
    search(*f, QStringLiteral("Full Name"), QStringLiteral("Obrien's"));
    QCOMPARE(m_boxes.size(), 1);
    // Taking the box off the list both reads its text and keeps cleanup() from failing.
    QCOMPARE(m_boxes.takeFirst().text, QStringLiteral("There is no record with this criteria!"));
    QCOMPARE(f->Height(), double(f->CompactHeight()));
    QVERIFY(!f->lvwData->isEnabled());
    QCOMPARE(f->mrst->RecordCount(), 0);
    // The filter stays in force although it matches nothing. The typed apostrophe is doubled
    // inside the quoted pattern.
    QCOMPARE(f->mrst->Filter(), QStringLiteral("TXT0 LIKE '%Obrien''s%'"));
    // The failed text is left selected, so the next key typed replaces it.
    QCOMPARE(f->txtFind->SelText(), QStringLiteral("Obrien's"));
    QCOMPARE(position(*f), QStringLiteral("hidden"));
    QCOMPARE(f->txt[0]->Text(), QString());

    // Stop Find: no record is current, so the entry record comes back.
    f->cmd[Cmd::Find]->click();
    QCOMPARE(f->Mode, frm1::ModeBrowse);
    QCOMPARE(f->mrst->Filter(), QString());
    QCOMPARE(currentKey(*f), 3);
    QCOMPARE(f->txt[0]->Text(), QStringLiteral("Bob Obrien"));
    QCOMPARE(position(*f), QStringLiteral("3 : 14"));
}

void TstFind::pickRowThenStopFind()
{
    auto f = shown(persons());
    // The entry record, 2, is not among the matches 11 and 12, so the end of the test can tell a
    // kept pick from a restored entry.
    f->cmd[Cmd::Next]->click(); // record 2 current on entry
    enterFind(*f);
    search(*f, QStringLiteral("Full Name"), QStringLiteral("anna"));
    QCOMPARE(keysOf(*f), (QList<int>{11, 12}));
    // Both matches have the same name, so only phone and e-mail show which one is displayed.
    QCOMPARE(f->txt[1]->Text(), QStringLiteral("555-0111")); // the first match

    clickRow(*f, 1);
    QCOMPARE(currentKey(*f), 12);
    QCOMPARE(f->txt[0]->Text(), QStringLiteral("Anna Berg"));
    QCOMPARE(f->txt[1]->Text(), QStringLiteral("555-0112"));
    QCOMPARE(f->txt[2]->Text(), QStringLiteral("anna2@example.com"));
    // Position and count refer to the two matches here. After Stop Find the same record reads "12
    // : 14".
    QCOMPARE(position(*f), QStringLiteral("2 : 2"));
    clickRow(*f, 0);
    QCOMPARE(currentKey(*f), 11);
    QCOMPARE(f->txt[1]->Text(), QStringLiteral("555-0111"));
    // Picks the second match again, so the record kept below is the last one picked and not the
    // first match.
    clickRow(*f, 1);

    f->cmd[Cmd::Find]->click();
    QCOMPARE(f->Mode, frm1::ModeBrowse);
    QCOMPARE(f->cmd[Cmd::Find]->Caption(), QStringLiteral("&Find"));
    QTRY_COMPARE(QApplication::focusWidget(), f->cmd[Cmd::Find]);
    QCOMPARE(f->Height(), double(f->CompactHeight()));
    QVERIFY(!f->lvwData->isEnabled());
    QVERIFY(f->fraFind->isHidden());
    QCOMPARE(f->mrst->Filter(), QString());
    QCOMPARE(currentKey(*f), 12);
    QCOMPARE(f->txt[1]->Text(), QStringLiteral("555-0112"));
    QCOMPARE(position(*f), QStringLiteral("12 : 14"));
    // Reaching 13, which is not a match, shows that navigation is no longer limited to the filter.
    f->cmd[Cmd::Next]->click(); // Next walks the whole set from there
    QCOMPARE(currentKey(*f), 13);
}

void TstFind::stopFindWithoutPick()
{
    auto f = shown(persons());
    f->cmd[Cmd::Last]->click();
    // Record 13 is neither the first nor the last, nor one of the matches 8 and 9, so only a true
    // return to the entry record gives it.
    f->cmd[Cmd::Previous]->click(); // record 13
    enterFind(*f);
    search(*f, QStringLiteral("Full Name"), QStringLiteral("Box"));
    // The first match is displayed but not current. Stop Find goes by the current record, so this
    // display does not count as a pick.
    QCOMPARE(f->txt[0]->Text(), QStringLiteral("Box [x] Shop"));
    f->cmd[Cmd::Find]->click();
    QCOMPARE(currentKey(*f), 13);
    QCOMPARE(f->txt[0]->Text(), QStringLiteral("\u00c9mile \u00d6lander"));
    QCOMPARE(position(*f), QStringLiteral("13 : 14"));
}

void TstFind::stopFindAfterNoMatchAfterPick()
{
    // A pick, then a search without match: no record is current any more, so the record of
    // the entry comes back, not the one picked earlier.
    auto f = shown(persons());
    // No navigation comes before this, so the entry record is 1.
    enterFind(*f);
    search(*f, QStringLiteral("Phone"), QStringLiteral("555-010"));
    QCOMPARE(keysOf(*f), (QList<int>{1, 2, 3, 5, 6, 7, 8, 9}));
    // Person 4 has no phone and is missing from the list, so row 3, counted from 0, is key 5.
    clickRow(*f, 3);
    QCOMPARE(currentKey(*f), 5);
    // No phone contains 999. The empty result takes away the current record that the click had
    // set.
    search(*f, QStringLiteral("Phone"), QStringLiteral("999"));
    QCOMPARE(m_boxes.size(), 1);
    m_boxes.clear();
    f->cmd[Cmd::Find]->click();
    QCOMPARE(currentKey(*f), 1);
}

void TstFind::typingCoversTheList()
{
    auto f = shown(persons());
    enterFind(*f);
    search(*f, QStringLiteral("Full Name"), QStringLiteral("Rate"));
    clickRow(*f, 1);
    QCOMPARE(currentKey(*f), 5);
    // Kept for comparison, to show that typing alone does not touch the filter.
    const QString criterion = f->mrst->Filter();

    // Gaining the focus selects the whole text, which is why the single key below replaces "Rate"
    // instead of adding to it.
    f->txtFind->setFocus();
    QTest::keyClick(f->txtFind, Qt::Key_X);
    QCOMPARE(f->txtFind->Text(), QStringLiteral("x")); // the selected text was replaced
    QCOMPARE(f->Height(), double(f->CompactHeight()));
    QVERIFY(!f->lvwData->isEnabled());
    // Rows, filter, current record and display stay.
    QCOMPARE(keysOf(*f), (QList<int>{4, 5}));
    QCOMPARE(f->mrst->Filter(), criterion);
    QCOMPARE(currentKey(*f), 5);
    QCOMPARE(f->txt[0]->Text(), QStringLiteral("Rate 500 Club"));

    // Typing at the compact height changes nothing.
    QTest::keyClick(f->txtFind, Qt::Key_Y);
    QCOMPARE(f->Height(), double(f->CompactHeight()));
    QCOMPARE(keysOf(*f), (QList<int>{4, 5}));
}

void TstFind::gotFocusSelectsTheText()
{
    auto f = shown(persons());
    enterFind(*f);
    f->txtFind->SetText(QStringLiteral("Obrien"));
    // Moves the caret off the start, so that a selection from 0 over all 6 letters can only come
    // from the focus change.
    f->txtFind->SetSelStart(2);
    // The text box must gain the focus anew for its handler to run, so the focus is first put
    // elsewhere and confirmed there.
    f->cboFind->setFocus();
    QTRY_VERIFY(f->cboFind->hasFocus());
    f->txtFind->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(f->txtFind->hasFocus());
    QCOMPARE(f->txtFind->SelStart(), 0);
    QCOMPARE(f->txtFind->SelLength(), 6);
}

void TstFind::enterAppliesAndEscLeaves()
{
    auto f = shown(persons());
    f->cmd[Cmd::Next]->click(); // record 2
    enterFind(*f);
    f->txtFind->setFocus();
    QTRY_VERIFY(f->txtFind->hasFocus());
    // Lower case on purpose: it still finds "Star * Bar", the only name with these letters.
    QTest::keyClicks(f->txtFind, QStringLiteral("star"));
    // Return presses the default button, which is the search button as long as no record box has
    // had the focus.
    QTest::keyClick(f->txtFind, Qt::Key_Return);
    QCOMPARE(keysOf(*f), QList<int>{10});
    QTRY_COMPARE(QApplication::focusWidget(), f->lvwData);

    // Escape works from the list too, since it goes to the window's cancel button. Nothing was
    // picked, so entry record 2 comes back.
    QTest::keyClick(f->lvwData, Qt::Key_Escape);
    QCOMPARE(f->Mode, frm1::ModeBrowse);
    QCOMPARE(currentKey(*f), 2);
    QCOMPARE(f->Height(), double(f->CompactHeight()));
}

void TstFind::enterAfterRecordBoxHadFocus()
{
    auto f = shown(persons());
    enterFind(*f);
    f->txt[1]->widget()->setFocus(Qt::MouseFocusReason); // a locked single-line box
    QTRY_VERIFY(f->txt[1]->widget()->hasFocus());
    // Focus on a record box makes Save the default button, and moving on to the search text does
    // not change that back.
    QCOMPARE(f->defaultButton(), f->cmd[Cmd::Save]);

    f->txtFind->setFocus();
    QTRY_VERIFY(f->txtFind->hasFocus());
    QTest::keyClicks(f->txtFind, QStringLiteral("Anna"));
    QTest::keyClick(f->txtFind, Qt::Key_Return);
    QCOMPARE(f->lvwData->ItemCount(), 0); // the default is the disabled Save: nothing
    QCOMPARE(f->mrst->Filter(), QString());
    QCOMPARE(f->Height(), double(f->CompactHeight()));

    // A direct click does not depend on which button is the default.
    f->cmdFind->click(); // a click still searches
    QCOMPARE(keysOf(*f), (QList<int>{11, 12}));
}

// After a search the list has the focus and its first row is current but not selected.
// Space picks the focused row; Home and End go to the first and the last row and pick it;
// Stop Find then keeps the picked record.
void TstFind::pickByKeyboard_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("keys"); // Qt keys pressed on the list, in order
    QTest::addColumn<int>("picked");      // the record current and shown afterwards

    const int space = Qt::Key_Space;
    QTest::newRow("single match, Space") << "Zed Ende" << QList<int>{space} << 14;
    QTest::newRow("first row, Space") << "Brie" << QList<int>{space} << 2;
    // "Brie" lists 2 and 3. Down moves from the first row to the second, and Space picks it,
    // giving 3.
    QTest::newRow("Down, Space") << "Brie" << QList<int>{int(Qt::Key_Down), space} << 3;
    QTest::newRow("End") << "Shop" << QList<int>{int(Qt::Key_End)} << 9;
    QTest::newRow("End, Home") << "Shop" << QList<int>{int(Qt::Key_End), int(Qt::Key_Home)} << 8;
    // End has already picked the row. Space on a picked row must leave it picked and not toggle it
    // off.
    QTest::newRow("End, Space") << "Brie" << QList<int>{int(Qt::Key_End), space} << 3;
}

void TstFind::pickByKeyboard()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, keys);
    QFETCH(int, picked);

    auto f = shown(persons());
    // The entry record is 1, which no data row expects, so a restored entry record can't pass for
    // a pick.
    f->cmd[Cmd::First]->click(); // the first record
    enterFind(*f);
    f->txtFind->setFocus();
    QTRY_VERIFY(f->txtFind->hasFocus());
    QTest::keyClicks(f->txtFind, text);
    QTest::keyClick(f->txtFind, Qt::Key_Return);
    QTRY_COMPARE(QApplication::focusWidget(), f->lvwData);
    // 0 means the set is at EOF, although the list already has a current row.
    QCOMPARE(currentKey(*f), 0); // nothing picked yet
    for (int key : keys)
        QTest::keyClick(f->lvwData, Qt::Key(key));
    QCOMPARE(currentKey(*f), picked);
    // Ties the three views together: the record set, the text boxes and the list's current row
    // must agree on the person.
    QCOMPARE(f->txt[0]->Text(), f->lvwData->ItemText(f->lvwData->currentIndex().row()));
    QCOMPARE(f->lvwData->currentIndex().column(), 0); // no sideways move
    // Exactly one row may be selected, so moving from End to Home must drop the earlier selection.
    QCOMPARE(f->lvwData->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(f->Mode, frm1::ModeFind);

    QTest::keyClick(f->lvwData, Qt::Key_Escape); // Stop Find keeps the pick
    QCOMPARE(f->Mode, frm1::ModeBrowse);
    QCOMPARE(currentKey(*f), picked);
}

void TstFind::criterionWithQuotes()
{
    auto f = shown(persons());
    enterFind(*f);
    // The text contains quotes and what looks like a second condition. It must stay one search
    // text within the pattern.
    search(*f, QStringLiteral("Full Name"), QStringLiteral("'O'Brien' OR TXT1 LIKE '%"));
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes.takeFirst().text, QStringLiteral("There is no record with this criteria!"));
    // All four typed apostrophes are doubled, so none of them ends the pattern. The two percent
    // signs at the end are the typed one and the one that closes the containment pattern.
    QCOMPARE(f->mrst->Filter(), QStringLiteral("TXT0 LIKE '%''O''Brien'' OR TXT1 LIKE ''%%'"));
}

// Supplies main() with an application object and runs the slots. The moc output is included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TstFind)
#include "tst_find.moc"
