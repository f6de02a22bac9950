// The main window's modes (the state table of every mode, Activate) and the record display
// (ShowRecord, ClearRecord, WriteRecord, the boxes' GotFocus and Validate).
#include "fixture.h"

#include "app/modMain.h"
#include "app/toolkit/msgbox.h"
#include "app/toolkit/program.h"
#include "common/vocabulary.h"
#include "ui/main/frm1.h"

#include <QSignalSpy>
#include <QTest>

namespace Cmd = vocab::Cmd;

namespace {

using Row = windowfixture::Row;

// A null widget gives the empty string, so a window without a default button matches the "" that
// the tables use for "none".
QString name(const QWidget *w)
{
    return w ? w->objectName() : QString();
}

// Reads TXT0..TXT4 of the row with `key` straight from the file: "<null>" for Null.
QStringList readRow(const QString &path, int key)
{
    // A key with no row leaves the list empty, which differs from a row of Nulls: that one gives
    // "<null>" five times.
    QStringList out;
    if (const auto row = testbook::readRow(path, key)) {
        for (const auto &text : row->texts())
            out << text.value_or(QStringLiteral("<null>"));
    }
    return out;
}

} // namespace

// The tests drive a real window over a fixture table, mostly by setting Mode and calling
// ApplyMode, or by moving the record set and calling ShowRecord. The shared state is what the
// message box hook uses, and init resets it before every test.
class TstModes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void firstActivateShowsBrowseMode();
    void firstActivateOnEmptyTable();
    void modeStates_data();
    void modeStates();
    void browseRestoresCompactHeightOnlyWhenNeeded();
    void browseEnteredWithoutDefault_data();
    void browseEnteredWithoutDefault();
    void aboutModeActivateOnlyResetsMode();
    void showRecordNullAndPosition();
    void filteredPosition();
    void writeRecordNullAndBlanks();
    void lineBreaksBothWays();
    void gotFocusAndValidateMoveSaveDefault();
    void enterInEditMode_data();
    void enterInEditMode();
    void lockedBoxClickSelectsAll();

private:
    windowfixture::Window shown(const std::vector<Row> &rows) { return m_windows.shown(rows); }
    windowfixture::Windows m_windows;
    QStringList m_questions;
    // What the hook answers to a Yes/No/Cancel question. A test that wants another answer sets it
    // before the command that asks.
    tk::Answer m_saveAnswer = tk::Answer::Cancel;
};

void TstModes::initTestCase()
{
    QVERIFY(m_windows.isValid());
    modMain::SetApplicationInfo();
    // The commands behind the buttons may ask: the answers below change nothing.
    tk::setMsgBoxHook([this](const tk::MsgBoxRequest &r) {
        m_questions << r.text;
        // A question is answered at once, without a dialog to wait for. Only the Yes/No/Cancel
        // answer can vary by test; Yes/No gets No, and a plain OK box falls out of the switch to
        // the OK below.
        switch (r.buttons) {
        case tk::Buttons::YesNoCancel:
            return m_saveAnswer;
        case tk::Buttons::YesNo:
            return tk::Answer::No;
        case tk::Buttons::OK:
            break;
        }
        return tk::Answer::OK;
    });
    // No test here expects the program to end, so an end is turned into a failure.
    tk::setEndProgramHook([](int) { QFAIL("the program ended"); });
}

// Runs before each test and each data row, so the No that browseEnteredWithoutDefault sets does
// not reach the tests after it.
void TstModes::init()
{
    m_questions.clear();
    m_saveAnswer = tk::Answer::Cancel;
}

void TstModes::firstActivateShowsBrowseMode()
{
    auto f = shown(testbook::people(3));
    QCOMPARE(f->Mode, frm1::ModeBrowse);
    // The focus may arrive only once events have been processed, so the check is repeated for a
    // while instead of being made once.
    QTRY_COMPARE(QApplication::focusWidget(), f->cmd[Cmd::AddNew]);
    QCOMPARE(f->txt[0]->Text(), QStringLiteral("Person 1"));
    QCOMPARE(f->txt[3]->Text(), QString()); // Null
    QVERIFY(!f->fraCurrentRecord->isHidden());
    QCOMPARE(f->lblAbsolutePosition->Caption(), QStringLiteral("1"));
    QCOMPARE(f->lblRecordCount->Caption(), QStringLiteral("3"));
    QVERIFY(f->txt[0]->Locked());
    QCOMPARE(f->cancelButton(), f->cmd[Cmd::Exit]);
    QCOMPARE(f->defaultButton(), nullptr);
}

// With no rows the boxes are empty and the position frame is hidden, yet browse mode enables the
// same buttons as with records: the emptiness of the table does not enter into their state.
void TstModes::firstActivateOnEmptyTable()
{
    auto f = shown({});
    QTRY_COMPARE(QApplication::focusWidget(), f->cmd[Cmd::AddNew]);
    QVERIFY(f->fraCurrentRecord->isHidden());
    for (auto *t : f->txt)
        QCOMPARE(t->Text(), QString());
    // The navigation, Edit, Delete, Find and Sort buttons are enabled all the same.
    for (int i = 0; i < Cmd::Count; ++i)
        QCOMPARE(f->cmd[i]->isEnabled(), i != Cmd::Save);
}

// One row for each mode, holding all that ApplyMode is expected to set. An empty button name means
// that no button has the role; firstBox tells whether the shown record stays (Person 1) or the
// boxes are emptied.
void TstModes::modeStates_data()
{
    QTest::addColumn<int>("mode");
    // Compared as a list, so the indexes must stand in ascending order, the order in which
    // modeStates collects them.
    QTest::addColumn<QList<int>>("enabled");
    QTest::addColumn<QString>("defaultButton");
    QTest::addColumn<QString>("cancelButton");
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("sort");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("dataCaption");
    QTest::addColumn<bool>("findShown");
    QTest::addColumn<bool>("sortShown");
    QTest::addColumn<bool>("positionShown");
    QTest::addColumn<QString>("firstBox");

    // Every command but Save. As the indexes ascend from 0 and Save is 6, this also fixes the
    // numbers in the button names: AddNew is cmd(4), Find cmd(8), Sort cmd(9) and Exit cmd(11).
    const QList<int> browse{Cmd::First,  Cmd::Previous, Cmd::Next,   Cmd::Last,
                            Cmd::AddNew, Cmd::Edit,     Cmd::Delete, Cmd::Find,
                            Cmd::Sort,   Cmd::About,    Cmd::Exit};
    // Entered from browse mode after the first Activate (which shows record 1).
    QTest::newRow("add") << frm1::ModeAdd << QList<int>{Cmd::Save} << "cmd(6)"
                         << "cmd(6)"
                         << "&Find"
                         << "S&ort" << false << "Add New Record" << false << false << false << "";
    QTest::newRow("edit") << frm1::ModeEdit << QList<int>{Cmd::Save} << "cmd(6)"
                          << "cmd(6)"
                          << "&Find"
                          << "S&ort" << false << "Edit Current Record" << false << false << true
                          << "Person 1";
    QTest::newRow("sort") << frm1::ModeSort << QList<int>{Cmd::Sort} << "cmdSort"
                          << "cmd(9)"
                          << "&Find"
                          << "Stop Sort" << true << "Sort Records..." << false << true << true
                          << "Person 1";
    // The Find button stays enabled as the way out and takes the Cancel role, while Enter goes to
    // the search button inside the find frame.
    QTest::newRow("find") << frm1::ModeFind << QList<int>{Cmd::Find} << "cmdFind"
                          << "cmd(8)"
                          << "Stop Find"
                          << "S&ort" << true << "Find Records..." << true << false << true
                          << "Person 1";
    // ApplyMode alone hides the position frame in browse mode though the boxes keep their text.
    // After the first Activate the frame is visible, as firstActivateShowsBrowseMode checks.
    QTest::newRow("browse") << frm1::ModeBrowse << browse << ""
                            << "cmd(11)"
                            << "&Find"
                            << "S&ort" << true << "Show Record" << false << false << false
                            << "Person 1";
    // The expected state is the one the first Activate left behind. It differs from the browse row
    // in the position frame, which is still shown because ApplyMode did not touch it.
    QTest::newRow("about changes nothing")
        << frm1::ModeAbout << browse << ""
        << "cmd(11)"
        << "&Find"
        << "S&ort" << true << "Show Record" << false << false << true << "Person 1";
}

// Mode is set directly and ApplyMode called, so the result depends on the mode alone and not on
// the command that would normally enter it.
void TstModes::modeStates()
{
    QFETCH(int, mode);
    QFETCH(QList<int>, enabled);
    QFETCH(QString, defaultButton);
    QFETCH(QString, cancelButton);
    QFETCH(QString, find);
    QFETCH(QString, sort);
    QFETCH(bool, locked);
    QFETCH(QString, dataCaption);
    QFETCH(bool, findShown);
    QFETCH(bool, sortShown);
    QFETCH(bool, positionShown);
    QFETCH(QString, firstBox);

    auto f = shown(testbook::people(3));
    // A marker that shows whether a mode touches the search text: find mode empties it, the others
    // must leave "old" in place.
    f->txtFind->SetText(QStringLiteral("old"));
    f->Mode = mode;
    f->ApplyMode();

    QList<int> on;
    for (int i = 0; i < f->cmdCount(); ++i) {
        if (f->cmd[i]->isEnabled())
            on << i;
    }
    QCOMPARE(on, enabled);
    QCOMPARE(name(f->defaultButton()), defaultButton);
    QCOMPARE(name(f->cancelButton()), cancelButton);
    QCOMPARE(f->cmd[Cmd::Find]->Caption(), find);
    QCOMPARE(f->cmd[Cmd::Sort]->Caption(), sort);
    for (auto *t : f->txt) {
        QCOMPARE(t->Locked(), locked);
        QCOMPARE(t->widget()->palette().color(QPalette::Base), QColor(255, 255, 204));
    }
    QCOMPARE(f->fraData->Caption(), dataCaption);
    // isHidden asks for the frame's own flag, so the result does not depend on whether the frame's
    // parents are on the screen.
    QCOMPARE(!f->fraFind->isHidden(), findShown);
    QCOMPARE(!f->fraSort->isHidden(), sortShown);
    QCOMPARE(!f->fraCurrentRecord->isHidden(), positionShown);
    QVERIFY(!f->lvwData->isEnabled());
    QCOMPARE(f->txt[0]->Text(), firstBox);
    QCOMPARE(float(f->Height()), f->CompactHeight());
    if (mode == frm1::ModeFind) {
        QCOMPARE(f->txtFind->Text(), QString());
        QCOMPARE(f->cboFind->Text(), QStringLiteral("Full Name"));
    } else {
        QCOMPARE(f->txtFind->Text(), QStringLiteral("old"));
    }
}

// Builds by hand the state after a search, list enabled and window expanded, and checks that
// entering browse mode undoes both. A second ApplyMode at the compact height must not change the
// size again.
void TstModes::browseRestoresCompactHeightOnlyWhenNeeded()
{
    auto f = shown(testbook::people(3));
    f->Mode = frm1::ModeFind;
    f->ApplyMode();
    f->lvwData->setEnabled(true);
    f->SetHeight(f->ExpandedHeight());
    QCOMPARE(float(f->Height()), f->ExpandedHeight());
    f->Mode = frm1::ModeBrowse;
    f->ApplyMode();
    QCOMPARE(float(f->Height()), f->CompactHeight());
    QCOMPARE(f->y(), 50);
    QVERIFY(!f->lvwData->isEnabled());
    // At the compact height it stays as it is.
    const QSize before = f->size();
    f->ApplyMode();
    QCOMPARE(f->size(), before);
}

// Whatever leaves find, sort, add or edit mode, browse mode must end up with no default button.
// Each row names the command that enters the mode, the widget that has the focus when the key is
// pressed, the key, and the button focused afterwards.
void TstModes::browseEnteredWithoutDefault_data()
{
    QTest::addColumn<int>("command"); // the button that enters the mode
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key"); // what leaves it
    QTest::addColumn<QString>("focusAfter");

    const int esc = Qt::Key_Escape;
    const int enter = Qt::Key_Return;
    // Hiding a frame that holds the focus must not pass it to a record box, whose GotFocus
    // would make the disabled Save the default.
    QTest::newRow("Esc from find, in the find text")
        << int(Cmd::Find) << "txtFind" << esc << "cmd(8)";
    QTest::newRow("Esc from find, in the field list")
        << int(Cmd::Find) << "cboFind" << esc << "cmd(8)";
    QTest::newRow("Esc from find, on the find button")
        << int(Cmd::Find) << "cmdFind" << esc << "cmd(8)";
    QTest::newRow("Esc from find, in a record box")
        << int(Cmd::Find) << "txt(1)" << esc << "cmd(8)";
    QTest::newRow("Esc from sort, in the sort list")
        << int(Cmd::Sort) << "cboSort" << esc << "cmd(9)";
    QTest::newRow("Esc from sort, on the sort button")
        << int(Cmd::Sort) << "cmdSort" << esc << "cmd(9)";
    // Leaving a multi-line box raises its Validate, which makes Save the default again.
    QTest::newRow("Esc in Description, save answered No")
        << int(Cmd::AddNew) << "txt(4)" << esc << "cmd(4)";
    // Escape works through Save, the Cancel button of add and edit mode. With the question
    // answered No the window returns to browse mode and the focus goes to Add New, cmd(4).
    QTest::newRow("Esc in Address, save answered No")
        << int(Cmd::Edit) << "txt(3)" << esc << "cmd(4)";
    // A single-line box makes Save the default, so here Enter clicks it. In a multi-line box Enter
    // would add a line instead, which is why those rows use Escape.
    QTest::newRow("Enter in Phone, save answered No")
        << int(Cmd::Edit) << "txt(1)" << enter << "cmd(4)";
}

void TstModes::browseEnteredWithoutDefault()
{
    QFETCH(int, command);
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(QString, focusAfter);
    m_saveAnswer = tk::Answer::No;
    auto f = shown(testbook::people(3));
    // The focus of the first showing is awaited before anything else moves it; arriving late, it
    // could take the focus from the widget under test.
    QTRY_COMPARE(QApplication::focusWidget(), f->cmd[Cmd::AddNew]);
    f->mrst->MoveNext(); // not the protected record, which cannot be edited
    f->runCommand([&] { f->cmd_Click(command); });
    // Without this check a command that was refused would leave the window in browse mode, and the
    // checks after the key would pass without having tested anything.
    QVERIFY(f->Mode != frm1::ModeBrowse);
    auto *w = f->findChild<QWidget *>(focus);
    QVERIFY2(w, qPrintable(focus));
    w->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), w);

    QTest::keyClick(w, Qt::Key(key));
    QCOMPARE(f->Mode, frm1::ModeBrowse);
    QTRY_COMPARE(name(QApplication::focusWidget()), focusAfter);
    // Both the window's record of its default button and the isDefault flag of each command button
    // are checked, since either could keep the role after the other was cleared.
    QCOMPARE(f->defaultButton(), nullptr);
    for (auto *b : f->cmd)
        QVERIFY2(!b->isDefault(), qPrintable(b->objectName()));
    QCOMPARE(f->cancelButton(), f->cmd[Cmd::Exit]);
}

// Coming back from the about mode, Activate sets the mode to browse and does nothing else. The
// focus and the record set are moved beforehand so that a repeated first Activate would show.
void TstModes::aboutModeActivateOnlyResetsMode()
{
    auto f = shown(testbook::people(3));
    f->cmd[Cmd::Next]->setFocus();
    // The record set now stands on Person 2 while the boxes still show Person 1. If Activate
    // called ShowRecord, the first box would change.
    f->mrst->MoveNext();
    f->Mode = frm1::ModeAbout;
    f->Activate();
    QCOMPARE(f->Mode, frm1::ModeBrowse);
    QCOMPARE(QApplication::focusWidget(), f->cmd[Cmd::Next]); // focus not moved
    QCOMPARE(f->txt[0]->Text(), QStringLiteral("Person 1"));  // record not re-shown

    // Other modes: Activate does nothing.
    f->Mode = frm1::ModeEdit;
    f->Activate();
    QCOMPARE(f->Mode, frm1::ModeEdit);
    QCOMPARE(QApplication::focusWidget(), f->cmd[Cmd::Next]);
}

// A row of Nulls is still a record: its boxes are empty but its position is shown, unlike the end
// of the record set, where ShowRecord hides the frame.
void TstModes::showRecordNullAndPosition()
{
    auto f = shown({Row{}});
    for (auto *t : f->txt)
        QCOMPARE(t->Text(), QString());
    QVERIFY(!f->fraCurrentRecord->isHidden());
    QCOMPARE(f->lblAbsolutePosition->Caption() + QStringLiteral(" : ") +
                 f->lblRecordCount->Caption(),
             QStringLiteral("1 : 1"));
    // Past the end: the display is cleared, the captions stay.
    f->mrst->MoveNext();
    f->ShowRecord();
    QVERIFY(f->fraCurrentRecord->isHidden());
    QCOMPARE(f->lblAbsolutePosition->Caption(), QStringLiteral("1"));
}

// Position and count refer to the filtered rows. Of 20 rows those at indexes 3, 9 and 15 match;
// the filter leaves the record set on Match 3, and MoveNext goes to Match 9, which is shown as 2
// of 3.
void TstModes::filteredPosition()
{
    std::vector<Row> rows = testbook::people(20);
    for (int i : {3, 9, 15})
        rows[std::size_t(i)].setText(0, QStringLiteral("Match %1").arg(i));
    auto f = shown(rows);
    f->mrst->SetFilter(QStringLiteral("TXT0 LIKE '%Match%'"));
    f->mrst->MoveNext();
    f->ShowRecord();
    QCOMPARE(f->lblAbsolutePosition->Caption(), QStringLiteral("2"));
    QCOMPARE(f->lblRecordCount->Caption(), QStringLiteral("3"));
    QCOMPARE(f->txt[0]->Text(), QStringLiteral("Match 9"));
}

void TstModes::writeRecordNullAndBlanks()
{
    auto f = shown(testbook::people(1));
    f->Mode = frm1::ModeAdd;
    f->ApplyMode();
    for (auto *t : f->txt)
        QCOMPARE(t->Text(), QString()); // add mode empties the boxes
    // A single blank and a padded text are entered to show that WriteRecord does not trim: both
    // are stored as typed, and only the boxes left empty become Null.
    f->txt[1]->SetText(QStringLiteral(" "));
    f->txt[2]->SetText(QStringLiteral("  x  "));
    // WriteRecord fills the current row of the record set, so the new row must exist before it is
    // called, and Update must follow before the file holds the values.
    f->mrst->AddNew();
    f->WriteRecord();
    f->mrst->Update();
    const int key = f->mrst->Value(QStringLiteral("TBL_PERSON_ID")).toInt();
    // Read back from the file and not from the window's record set, which could still hold values
    // that were never written.
    QCOMPARE(readRow(m_windows.file(), key),
             (QStringList{QStringLiteral("<null>"), QStringLiteral(" "), QStringLiteral("  x  "),
                          QStringLiteral("<null>"), QStringLiteral("<null>")}));
}

void TstModes::lineBreaksBothWays()
{
    auto f = shown(
        {Row::fromTexts(0, {QStringLiteral("A"), std::nullopt, std::nullopt,
                            QStringLiteral("Street 1\nTown"), QStringLiteral("one\r\ntwo")})});
    auto *address = qobject_cast<QPlainTextEdit *>(f->txt[3]->widget());
    // The stored line feed is displayed as a real line break: "Street 1" and "Town" are two blocks
    // of the document.
    QCOMPARE(address->document()->blockCount(), 2);
    QCOMPARE(f->txt[3]->Text(), QStringLiteral("Street 1\nTown"));
    QCOMPARE(f->txt[4]->Text(), QStringLiteral("one\r\ntwo")); // unchanged text as stored

    f->Mode = frm1::ModeEdit;
    f->ApplyMode();
    f->txt[3]->widget()->setFocus();
    QTRY_VERIFY(f->txt[3]->widget()->hasFocus());
    // With Save as the default, the Enter typed below could save the record; the box must have
    // cleared that role when it got the focus.
    QCOMPARE(f->defaultButton(), nullptr);
    address->moveCursor(QTextCursor::End);
    QTest::keyClick(address, Qt::Key_Return);
    QTest::keyClicks(address, QStringLiteral("Land"));
    QCOMPARE(f->txt[3]->Text(), QStringLiteral("Street 1\nTown\nLand"));
    f->WriteRecord();
    f->mrst->Update();
    // mid(3) leaves the address and the description. The edited address has its new line, and the
    // untouched description still has its \r\n although WriteRecord handled both boxes.
    QCOMPARE(readRow(m_windows.file(), 1).mid(3),
             (QStringList{QStringLiteral("Street 1\nTown\nLand"), QStringLiteral("one\r\ntwo")}));
}

// Follows the default role as the focus moves: a single-line box gives it to Save on GotFocus, a
// multi-line box clears it on GotFocus and gives it back on Validate. Validate of the box being
// left comes before GotFocus of the next, so the next box decides.
void TstModes::gotFocusAndValidateMoveSaveDefault()
{
    auto f = shown(testbook::people(2));
    f->Mode = frm1::ModeEdit;
    f->ApplyMode();
    auto focus = [&](int i) {
        f->txt[i]->widget()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(f->txt[i]->widget()->hasFocus());
    };
    focus(1);
    QCOMPARE(f->defaultButton(), f->cmd[Cmd::Save]);
    QCOMPARE(f->txt[1]->SelText(), f->txt[1]->Text()); // whole text selected
    focus(3);
    QCOMPARE(f->defaultButton(), nullptr);
    focus(0); // Validate of the multi-line box gives the role back, GotFocus keeps it
    QCOMPARE(f->defaultButton(), f->cmd[Cmd::Save]);
    focus(3);
    focus(4); // Validate sets it, GotFocus of the next multi-line box clears it
    QCOMPARE(f->defaultButton(), nullptr);
    f->cmd[Cmd::Save]->setFocus(Qt::TabFocusReason);
    QCOMPARE(f->defaultButton(), f->cmd[Cmd::Save]);

    // In find mode a single-line record box takes the role from cmdFind for the disabled Save.
    f->Mode = frm1::ModeBrowse;
    // Passing through browse mode drops the Save default left by edit mode, so the find mode state
    // below is not a remainder of it.
    f->ApplyMode();
    f->Mode = frm1::ModeFind;
    f->ApplyMode();
    QCOMPARE(f->defaultButton(), f->cmdFind);
    f->cmd[Cmd::Find]->setFocus(Qt::TabFocusReason);
    QSignalSpy findClicked(f->cmdFind, &QPushButton::clicked);
    focus(0);
    QCOMPARE(f->defaultButton(), f->cmd[Cmd::Save]);
    QTest::keyClick(f->txt[0]->widget(), Qt::Key_Return);
    // Enter now belongs to the disabled Save, so no search starts: the spy, set up before the key,
    // must have counted nothing.
    QCOMPARE(findClicked.size(), 0);
}

void TstModes::enterInEditMode_data()
{
    QTest::addColumn<int>("box");
    QTest::addColumn<int>("saveClicks");
    QTest::newRow("Phone clicks Save") << 1 << 1;
    QTest::newRow("Description adds a line") << 4 << 0;
}

// Sends Enter and then Escape to one box and counts the clicks on Save. Phone gives 1 and then 2,
// Description 0 and then 1.
void TstModes::enterInEditMode()
{
    QFETCH(int, box);
    QFETCH(int, saveClicks);
    auto f = shown(testbook::people(2));
    f->Mode = frm1::ModeEdit;
    f->ApplyMode();
    QSignalSpy save(f->cmd[Cmd::Save], &QPushButton::clicked);
    f->txt[box]->widget()->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(f->txt[box]->widget()->hasFocus());
    const QString before = f->txt[box]->Text();
    QTest::keyClick(f->txt[box]->widget(), Qt::Key_Return);
    QCOMPARE(save.size(), saveClicks);
    QCOMPARE(f->txt[box]->Text(), saveClicks ? before : before + u'\n');
    // Esc clicks Save too: it is also the cancel button.
    QTest::keyClick(f->txt[box]->widget(), Qt::Key_Escape);
    // For Phone the second click shows that the window is still in edit mode after the first: in
    // browse mode Escape would belong to Exit.
    QCOMPARE(save.size(), saveClicks + 1);
}

// In browse mode the boxes are locked, but a mouse click must still select the whole text, as for
// copying. A plain line edit would only place the caret where it was clicked.
void TstModes::lockedBoxClickSelectsAll()
{
    auto f = shown(testbook::people(1));
    QWidget *box = f->txt[2]->widget();
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(20, box->height() / 2));
    QTRY_VERIFY(box->hasFocus());
    QCOMPARE(f->txt[2]->SelText(), QStringLiteral("p1@example.com"));
    // With everything selected, typing into an unlocked box would replace the address by "zz".
    QTest::keyClicks(box, QStringLiteral("zz"));
    QCOMPARE(f->txt[2]->Text(), QStringLiteral("p1@example.com"));
}

QTEST_MAIN(TstModes)
#include "tst_modes.moc"
