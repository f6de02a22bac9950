// The main window's command buttons and keyboard shortcuts: navigation, Add New, Edit, Save,
// Delete and Exit with their questions, refusals and focus moves.
#include "harness.h"

#include "app/toolkit/program.h"
#include "common/vocabulary.h"
#include "ui/main/frm1.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

namespace Cmd = vocab::Cmd;

using harness::Row;
using harness::Texts;
using harness::Window;

// These three types appear as columns in the test tables, which need them known to Qt's meta-type
// system.
Q_DECLARE_METATYPE(tk::Answer)
Q_DECLARE_METATYPE(tk::Buttons)
Q_DECLARE_METATYPE(tk::DefaultButton)

namespace {

// Counts the presses of one key that reach a control past the window's key preview.
class KeySpy : public QObject {
public:
    // Works as an event filter on the target, so it sees a press just before the control would. A
    // press that the window has already used up does not arrive here and is not counted.
    KeySpy(QWidget *target, int key) : m_target(target), m_key(key)
    {
        target->installEventFilter(this);
    }
    ~KeySpy() override
    {
        // The QPointer turns null if the widget is destroyed before the spy, and the removal is
        // then skipped.
        if (m_target)
            m_target->removeEventFilter(this);
    }
    int presses = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The type is tested before the cast, as other events are no QKeyEvent. Releases are left
        // out, so one keyClick counts as 1.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == m_key)
            ++presses;
        // False passes the event on: the control still acts on the key, which keysOffInOtherModes
        // relies on.
        return false;
    }

private:
    QPointer<QWidget> m_target;
    int m_key;
};

// Gives an empty string when no widget has the focus, so a comparison fails instead of following a
// null pointer.
QString focusName()
{
    return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
}

// Shows the record at `position` (1-based) with First and Next.
void goTo(Window &w, int position)
{
    // Starting from First makes the result independent of the current record: position 3 means
    // First, Next, Next. The window has to be in browse mode with at least `position` records.
    w.click(Cmd::First);
    for (int i = 1; i < position; ++i)
        w.click(Cmd::Next);
}

// Joins the two captions of the position frame, for example "2:3" for the second of three records.
QString positionText(const Window &w)
{
    return w->lblAbsolutePosition->Caption() + u':' + w->lblRecordCount->Caption();
}

// An empty box leaves its column unset, while a single blank counts as text and is kept. Lists
// shorter than five are fine, because value(i) gives an empty string past the end.
Texts textsOf(const QStringList &boxes)
{
    Texts t;
    for (int i = 0; i < 5; ++i)
        if (!boxes.value(i).isEmpty())
            t[std::size_t(i)] = boxes.value(i);
    return t;
}

// The boxes' texts for a row of harness::people.
QStringList personTexts(int k)
{
    return {QStringLiteral("Person %1").arg(k), QStringLiteral("555-010%1").arg(k),
            QStringLiteral("p%1@example.com").arg(k), QString(), QString()};
}

// What the boxes show when there is no record, and at the start of Add New.
const QStringList Empty5{QString(), QString(), QString(), QString(), QString()};

} // namespace

// Exercises the commands through real button clicks and key presses, then checks the display, the
// record set in memory and the file. Each test builds its own Window on its own file, so none
// depends on what another left behind.
class TstRecords : public QObject {
    Q_OBJECT
private slots:
    void navigation_data();
    void navigation();
    void navigationOnEmptySet();
    void stepPastAnEndKeepsTheDisplay_data();
    void stepPastAnEndKeepsTheDisplay();
    void positionFrameAfterSave();
    void refusals_data();
    void refusals();
    void questions_data();
    void questions();
    void addNewAndEditEnterTheirModes();
    void save_data();
    void save();
    void saveYesOnEmptySetStoresTheFirstRecord();
    void typedTextsAreSaved();
    void deleteRecord_data();
    void deleteRecord();
    void enterAtTheQuestionsAnswersNo_data();
    void enterAtTheQuestionsAnswersNo();
    void exitYesEndsThroughCloseAndExit();
    void escInBrowseModeAsksToExit();
    void enterAndEscInAddModeAskToSave();
    void dispatcherIgnoresUnknownIndexes();
    void keys_data();
    void keys();
    void keysOffInOtherModes_data();
    void keysOffInOtherModes();
};

// --- Navigation ---

void TstRecords::navigation_data()
{
    // The records of people(5) have keys 1 to 5 in order, so a position can be compared directly
    // with a key.
    QTest::addColumn<int>("from"); // position, of 5 records
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("to");
    QTest::newRow("First from the middle") << 3 << int(Cmd::First) << 1;
    QTest::newRow("Previous") << 3 << int(Cmd::Previous) << 2;
    QTest::newRow("Next") << 3 << int(Cmd::Next) << 4;
    QTest::newRow("Last from the middle") << 3 << int(Cmd::Last) << 5;
    // First and Last show the record again even when the cursor is already there. Next and
    // Previous at an end do not, as stepPastAnEndKeepsTheDisplay checks.
    QTest::newRow("First on the first") << 1 << int(Cmd::First) << 1;
    QTest::newRow("Last on the last") << 5 << int(Cmd::Last) << 5;
    QTest::newRow("Next onto the last") << 4 << int(Cmd::Next) << 5;
    QTest::newRow("Previous onto the first") << 2 << int(Cmd::Previous) << 1;
}

void TstRecords::navigation()
{
    QFETCH(int, from);
    QFETCH(int, index);
    QFETCH(int, to);
    Window w(harness::people(5));
    goTo(w, from);
    // Hidden by hand, so that finding it visible afterwards proves the click showed the record.
    w->fraCurrentRecord->hide();
    w.click(index);
    QCOMPARE(w.currentKey(), to);
    QCOMPARE(w.texts(), personTexts(to));
    QVERIFY(w->fraCurrentRecord->isVisible());
    QCOMPARE(positionText(w), QStringLiteral("%1:5").arg(to));
    QCOMPARE(w->Mode, frm1::ModeBrowse);
    QVERIFY(w.boxes().seen.isEmpty());
}

void TstRecords::navigationOnEmptySet()
{
    Window w({});
    for (int index : {Cmd::First, Cmd::Previous, Cmd::Next, Cmd::Last}) {
        // Frame and texts are dirtied again before each button, so each of the four has to do the
        // clearing itself.
        w->fraCurrentRecord->show();
        w.setTexts({QStringLiteral("left over"), QStringLiteral("x"), {}, {}, QStringLiteral("y")});
        w.click(index);
        QCOMPARE(w.texts(), Empty5);
        QVERIFY(!w->fraCurrentRecord->isVisible());
        // Both ends at once is how the record set says that it is empty.
        QVERIFY(w->mrst->Bof() && w->mrst->Eof());
    }
    QVERIFY(w.boxes().seen.isEmpty());
    QCOMPARE(w->Mode, frm1::ModeBrowse);
}

void TstRecords::stepPastAnEndKeepsTheDisplay_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("index");
    QTest::newRow("Next on the last") << 4 << 4 << int(Cmd::Next);
    QTest::newRow("Previous on the first") << 4 << 1 << int(Cmd::Previous);
    // With a single record both directions run past an end.
    QTest::newRow("Next on the only record") << 1 << 1 << int(Cmd::Next);
    QTest::newRow("Previous on the only record") << 1 << 1 << int(Cmd::Previous);
}

void TstRecords::stepPastAnEndKeepsTheDisplay()
{
    QFETCH(int, records);
    QFETCH(int, from);
    QFETCH(int, index);
    Window w(harness::people(records));
    goTo(w, from);
    // Marks on the display show that it is not shown again.
    w->fraCurrentRecord->hide();
    // The record's own text is "Person n", so showing the record again would overwrite the mark.
    w->txt[0]->SetText(QStringLiteral("mark"));
    w.click(index);
    QCOMPARE(w.currentKey(), from);
    QVERIFY(!w->mrst->Bof() && !w->mrst->Eof());
    QCOMPARE(w->txt[0]->Text(), QStringLiteral("mark"));
    QVERIFY(!w->fraCurrentRecord->isVisible());
    QVERIFY(w.boxes().seen.isEmpty());
    // The cursor stands on the record: the next step the other way works at once.
    w.click(index == Cmd::Next ? Cmd::Previous : Cmd::Next);
    // With one record the opposite step runs past the other end, so there is no new key to expect.
    if (records > 1)
        QCOMPARE(w.currentKey(), index == Cmd::Next ? from - 1 : from + 1);
}

// Add mode hides the frame, and answering No returns to the old record without bringing the frame
// back. Only the next move shows it again.
void TstRecords::positionFrameAfterSave()
{
    Window w(harness::people(3));
    goTo(w, 2);
    w.click(Cmd::AddNew);
    w.boxes().answers = {tk::Answer::No};
    w.click(Cmd::Save);
    QCOMPARE(w->Mode, frm1::ModeBrowse);
    QCOMPARE(w.texts(), personTexts(2));
    QVERIFY(!w->fraCurrentRecord->isVisible());
    w.click(Cmd::Next);
    QVERIFY(w->fraCurrentRecord->isVisible());
    QCOMPARE(positionText(w), QStringLiteral("3:3"));
}

// --- Refusals and questions ---

void TstRecords::refusals_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    // Position 0 means that there is no record to go to; the test then skips goTo.
    QTest::newRow("Edit, empty") << 0 << 0 << int(Cmd::Edit) << "There is no record to edit!";
    QTest::newRow("Delete, empty") << 0 << 0 << int(Cmd::Delete) << "There is no record to delete!";
    // The refusal goes by the key, not by the position: deleteRecord removes the first record of a
    // set that starts with key 5.
    QTest::newRow("Edit, key 1") << 3 << 1 << int(Cmd::Edit)
                                 << "You can not edit Varnik information! ;-)";
    QTest::newRow("Delete, key 1")
        << 3 << 1 << int(Cmd::Delete) << "You can not delete Varnik information! ;-)";
}

void TstRecords::refusals()
{
    QFETCH(int, records);
    QFETCH(int, position);
    QFETCH(int, index);
    QFETCH(QString, text);
    Window w(harness::people(records));
    if (position > 0)
        goTo(w, position);
    // Puts the focus on the button under test, so the check below can tell that the refusal left
    // it there.
    w->cmd[std::size_t(index)]->setFocus();
    const QStringList before = w.texts();
    // The frame may be shown or hidden at this point, depending on whether there are records, so
    // the state is noted rather than assumed.
    const bool frameShown = w->fraCurrentRecord->isVisible();
    const auto fileBefore = harness::readFile(w.path());

    w.click(index);

    QCOMPARE(w.boxes().seen.size(), 1); // the delete question is not asked
    const tk::MsgBoxRequest &box = w.boxes().seen.front();
    QCOMPARE(box.text, text);
    QCOMPARE(box.title, QStringLiteral("Note"));
    QCOMPARE(box.icon, tk::Icon::Critical);
    QCOMPARE(box.buttons, tk::Buttons::OK);
    QCOMPARE(w->Mode, frm1::ModeBrowse);
    QCOMPARE(w.texts(), before);
    QCOMPARE(w->fraCurrentRecord->isVisible(), frameShown);
    // Keys equal positions here; on an empty set currentKey gives -1.
    QCOMPARE(w.currentKey(), records ? position : -1);
    QCOMPARE(focusName(), w->cmd[std::size_t(index)]->objectName());
    // Still locked: a refused Edit must not open the boxes for typing.
    QVERIFY(w->txt[0]->Locked());
    QCOMPARE(harness::readFile(w.path()), fileBefore);
}

void TstRecords::questions_data()
{
    // Save offers Cancel and has its first button as the default. Delete and Exit default to the
    // second button, so pressing Enter by accident destroys nothing.
    QTest::addColumn<int>("mode"); // entered first: browse, add or edit
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<tk::Buttons>("buttons");
    QTest::addColumn<tk::DefaultButton>("defaultButton");
    QTest::newRow("Save in add mode")
        << frm1::ModeAdd << int(Cmd::Save) << "Do you want to save this record?"
        << tk::Buttons::YesNoCancel << tk::DefaultButton::First;
    QTest::newRow("Save in edit mode")
        << frm1::ModeEdit << int(Cmd::Save) << "Do you want to save this record?"
        << tk::Buttons::YesNoCancel << tk::DefaultButton::First;
    QTest::newRow("Delete") << frm1::ModeBrowse << int(Cmd::Delete)
                            << "Do you want to delete this record?" << tk::Buttons::YesNo
                            << tk::DefaultButton::Second;
    QTest::newRow("Exit") << frm1::ModeBrowse << int(Cmd::Exit) << "Do you want to exit?"
                          << tk::Buttons::YesNo << tk::DefaultButton::Second;
}

void TstRecords::questions()
{
    QFETCH(int, mode);
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(tk::Buttons, buttons);
    QFETCH(tk::DefaultButton, defaultButton);
    Window w(harness::people(3));
    goTo(w, 2);
    if (mode == frm1::ModeAdd)
        w.click(Cmd::AddNew);
    else if (mode == frm1::ModeEdit)
        w.click(Cmd::Edit);
    QCOMPARE(w->Mode, mode);
    // Picks the answer that changes nothing. For Save that has to be Cancel, because No would drop
    // the entry and return to browse mode, failing the mode check below.
    w.boxes().answers = {buttons == tk::Buttons::YesNoCancel ? tk::Answer::Cancel : tk::Answer::No};
    w.click(index);
    QCOMPARE(w.boxes().seen.size(), 1);
    const tk::MsgBoxRequest &box = w.boxes().seen.front();
    QCOMPARE(box.text, text);
    QCOMPARE(box.title, QStringLiteral("Question"));
    QCOMPARE(box.icon, tk::Icon::Question);
    QCOMPARE(box.buttons, buttons);
    QCOMPARE(box.defaultButton, defaultButton);
    // Cancel or No changes nothing.
    QCOMPARE(w->Mode, mode);
    QCOMPARE(w.currentKey(), 2);
    QCOMPARE(harness::readFile(w.path()), harness::people(3));
    QVERIFY(!w.ended());
}

// --- Add New, Edit, Save ---

void TstRecords::addNewAndEditEnterTheirModes()
{
    // Starts on key 2, because Edit would be refused on key 1.
    Window w(harness::people(3));
    goTo(w, 2);
    w.click(Cmd::AddNew);
    QCOMPARE(w->Mode, frm1::ModeAdd);
    QCOMPARE(w.texts(), Empty5);
    QVERIFY(!w->fraCurrentRecord->isVisible());
    QVERIFY(!w->txt[0]->Locked());
    QCOMPARE(focusName(), w->txt[0]->widget()->objectName());
    // The record set grows at Save and not at Add New. The cursor stays on key 2 meanwhile, which
    // is the record that No returns to.
    QCOMPARE(w->mrst->RecordCount(), 3); // nothing added yet
    QCOMPARE(w.currentKey(), 2);

    // No leaves add mode without storing anything, so that Edit can be tried from browse mode with
    // the same window.
    w.boxes().answers = {tk::Answer::No};
    w.click(Cmd::Save);
    QCOMPARE(focusName(), w->cmd[Cmd::AddNew]->objectName());
    w.click(Cmd::Edit);
    QCOMPARE(w->Mode, frm1::ModeEdit);
    QCOMPARE(w.texts(), personTexts(2));
    QVERIFY(!w->txt[0]->Locked());
    QCOMPARE(focusName(), w->txt[0]->widget()->objectName());
    QCOMPARE(w->txt[0]->SelText(), QStringLiteral("Person 2")); // GotFocus selected it
}

void TstRecords::save_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<tk::Answer>("answer");
    // The file starts with three records and the cursor on key 2, so 3 and 2 in these two columns
    // mean that nothing was added or moved.
    QTest::addColumn<int>("records");  // in the file afterwards
    QTest::addColumn<int>("current");  // key of the current record afterwards
    QTest::addColumn<bool>("changed"); // the typed texts are in the file
    QTest::addColumn<int>("modeAfter");
    QTest::addColumn<QString>("focusAfter");

    const int add = frm1::ModeAdd, edit = frm1::ModeEdit, browse = frm1::ModeBrowse;
    // The new record gets key 4 and becomes the current one; the focus goes back to "Add New",
    // whose object name is "cmd(4)".
    QTest::newRow("add, Yes") << add << tk::Answer::Yes << 4 << 4 << true << browse << "cmd(4)";
    QTest::newRow("add, No") << add << tk::Answer::No << 3 << 2 << false << browse << "cmd(4)";
    // Cancel returns to the entry as it was: same mode, same texts, and the focus in the box that
    // had it.
    QTest::newRow("add, Cancel") << add << tk::Answer::Cancel << 3 << 2 << false << add << "txt(1)";
    QTest::newRow("edit, Yes") << edit << tk::Answer::Yes << 3 << 2 << true << browse << "cmd(4)";
    QTest::newRow("edit, No") << edit << tk::Answer::No << 3 << 2 << false << browse << "cmd(4)";
    QTest::newRow("edit, Cancel") << edit << tk::Answer::Cancel << 3 << 2 << false << edit
                                  << "txt(1)";
}

void TstRecords::save()
{
    QFETCH(int, mode);
    QFETCH(tk::Answer, answer);
    QFETCH(int, records);
    QFETCH(int, current);
    QFETCH(bool, changed);
    QFETCH(int, modeAfter);
    QFETCH(QString, focusAfter);

    Window w(harness::people(3));
    goTo(w, 2);
    w.click(mode == frm1::ModeAdd ? Cmd::AddNew : Cmd::Edit);
    // An empty box is stored as Null, blanks as blanks; line breaks are kept.
    const QStringList typed{QStringLiteral("Ana Díaz"), QString(), QStringLiteral(" "),
                            QStringLiteral("Street 1\nTown"), QString()};
    w.setTexts(typed);
    // The second box, "txt(1)", gets the focus, so that Cancel can be seen to keep it; entering
    // the mode had put it in the first box.
    w->txt[1]->widget()->setFocus();
    w.boxes().answers = {answer};
    w.click(Cmd::Save);

    QCOMPARE(w.boxes().seen.size(), 1);
    QCOMPARE(w->Mode, modeAfter);
    QCOMPARE(focusName(), focusAfter);
    // Starts from the untouched rows. Only Yes changes them: add appends key 4, edit replaces the
    // texts at index 1, which is key 2.
    std::vector<Row> expected = harness::people(3);
    if (changed && mode == frm1::ModeAdd)
        expected.push_back(Row::fromTexts(4, textsOf(typed)));
    else if (changed)
        expected[1].setTexts(textsOf(typed));
    const auto file = harness::readFile(w.path());
    QCOMPARE(int(file.size()), records);
    // Compared as a whole, so a change to a neighbouring row fails too; on failure the rows are
    // printed in readable form.
    QVERIFY2(file == expected, qPrintable(harness::describe(file)));
    QString why;
    QVERIFY2(w.memoryEqualsFile(&why), qPrintable(why));
    QCOMPARE(w.currentKey(), current);
    if (answer == tk::Answer::Cancel) {
        // Cancel must keep the entry open: texts unchanged, boxes unlocked and Save still enabled.
        QCOMPARE(w.texts(), typed);
        QVERIFY(!w->txt[0]->Locked());
        QVERIFY(w->cmd[Cmd::Save]->isEnabled());
    } else {
        // After Yes the stored record is shown, which holds the typed texts; after No the display
        // goes back to person 2.
        QCOMPARE(w.texts(), changed ? typed : personTexts(2));
        QVERIFY(w->txt[0]->Locked());
        QVERIFY(!w->cmd[Cmd::Save]->isEnabled());
        // ShowRecord ran before ApplyMode: the frame stays hidden until the next move.
        QVERIFY(!w->fraCurrentRecord->isVisible());
        w.click(Cmd::Last);
        // On the last record position and count are equal, so one argument fills both places:
        // "4:4" after a stored add, "3:3" otherwise.
        QCOMPARE(positionText(w), QStringLiteral("%1:%1").arg(records));
    }
}

// Without records there is no current one to fall back on, so both outcomes are tried: Yes must
// make the new record current, No must leave the set empty.
void TstRecords::saveYesOnEmptySetStoresTheFirstRecord()
{
    Window w({});
    w.click(Cmd::AddNew);
    // Two texts are enough; setTexts clears the other three boxes.
    w.setTexts({QStringLiteral("First One"), QStringLiteral("1")});
    w.boxes().answers = {tk::Answer::Yes};
    w.click(Cmd::Save);
    const auto file = harness::readFile(w.path());
    QCOMPARE(int(file.size()), 1);
    QCOMPARE(file[0].texts(), textsOf({QStringLiteral("First One"), QStringLiteral("1")}));
    // Compared with the key found in the file, so the test does not depend on which number the
    // first record gets.
    QCOMPARE(w.currentKey(), file[0].key);
    QCOMPARE(w.texts(),
             (QStringList{QStringLiteral("First One"), QStringLiteral("1"), {}, {}, {}}));
    QCOMPARE(w->Mode, frm1::ModeBrowse);

    // Save answered No after Add New on an empty set: still empty, a cleared display.
    Window empty({});
    empty.click(Cmd::AddNew);
    empty.setTexts({QStringLiteral("dropped")});
    empty.boxes().answers = {tk::Answer::No};
    empty.click(Cmd::Save);
    QVERIFY(harness::readFile(empty.path()).empty());
    QCOMPARE(empty.texts(), Empty5);
    // No record may remain in memory either, not even an empty one begun by Add New.
    QVERIFY(empty->mrst->Bof() && empty->mrst->Eof());
}

void TstRecords::typedTextsAreSaved()
{
    // Insert, typing, Tab, Enter in a single-line box, Yes: the keyboard road of a new record.
    Window w(harness::people(2));
    // The focus widget is asked for anew before each key, because Insert and Tab move the focus
    // between the calls.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Insert);
    QCOMPARE(w->Mode, frm1::ModeAdd);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Typed Name"));
    // Tab has to reach the second box, otherwise the digits below would end up in the name.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focusName(), QStringLiteral("txt(1)"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("12345"));
    w.boxes().answers = {tk::Answer::Yes};
    // Return in a single-line box acts as Save and brings up its question, which takes the queued
    // Yes.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(w.boxes().seen.size(), 1);
    QCOMPARE(w->Mode, frm1::ModeBrowse);
    const auto file = harness::readFile(w.path());
    QCOMPARE(int(file.size()), 3);
    // The new row comes last in key order, at index 2 after the two existing ones. The three boxes
    // never typed in stay unset.
    QCOMPARE(file[2].texts(), textsOf({QStringLiteral("Typed Name"), QStringLiteral("12345")}));
}

// --- Delete ---

void TstRecords::deleteRecord_data()
{
    // Keys are given one by one, so that sets without key 1, which is protected, can be built.
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("shownKey"); // -1: a cleared display
    QTest::newRow("middle shows the next") << QList<int>{1, 2, 3, 4} << 2 << 3;
    // No record follows key 4, so the cursor falls back to the one before it.
    QTest::newRow("last shows the new last") << QList<int>{1, 2, 3, 4} << 4 << 3;
    QTest::newRow("only record leaves an empty set") << QList<int>{7} << 1 << -1;
    // Key 5 stands first but may be deleted, since only key 1 is protected. The next record, 6, is
    // then shown.
    QTest::newRow("first unprotected record") << QList<int>{5, 6} << 1 << 6;
}

void TstRecords::deleteRecord()
{
    QFETCH(QList<int>, keys);
    QFETCH(int, position);
    QFETCH(int, shownKey);
    std::vector<Row> rows;
    // Each name carries its key, so the text in the first box tells which record is displayed.
    for (int k : keys)
        rows.push_back(Row::fromTexts(k, {QStringLiteral("Name %1").arg(k), {}, {}, {}, {}}));
    Window w(rows);
    goTo(w, position);
    // Positions count from 1 and the list from 0: position 2 of {1, 2, 3, 4} is index 1, key 2.
    const int deleted = keys[position - 1];
    w.boxes().answers = {tk::Answer::Yes};
    w.click(Cmd::Delete);

    std::vector<Row> expected = rows;
    expected.erase(expected.begin() + (position - 1));
    QCOMPARE(harness::readFile(w.path()), expected);
    QString why;
    QVERIFY2(w.memoryEqualsFile(&why), qPrintable(why));
    QCOMPARE(w.currentKey(), shownKey);
    QCOMPARE(w->Mode, frm1::ModeBrowse);
    // After the only record is deleted there is nothing to show: the boxes are cleared, the frame
    // is hidden and both ends are reported.
    if (shownKey < 0) {
        QCOMPARE(w.texts(), Empty5);
        QVERIFY(!w->fraCurrentRecord->isVisible());
        QVERIFY(w->mrst->Bof() && w->mrst->Eof());
    } else {
        QCOMPARE(w->txt[0]->Text(), QStringLiteral("Name %1").arg(shownKey));
        QVERIFY(w->fraCurrentRecord->isVisible());
        // The count label must already leave out the deleted record: 3 after deleting one of four.
        QCOMPARE(w->lblRecordCount->Caption(), QString::number(keys.size() - 1));
    }
    // Catches a display that still shows the deleted record, whichever record should have come
    // next.
    QVERIFY(w->txt[0]->Text() != QStringLiteral("Name %1").arg(deleted));
}

void TstRecords::enterAtTheQuestionsAnswersNo_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("Delete") << int(Cmd::Delete);
    QTest::newRow("Exit") << int(Cmd::Exit);
}

void TstRecords::enterAtTheQuestionsAnswersNo()
{
    QFETCH(int, index);
    Window w(harness::people(3));
    goTo(w, 3);
    // No answers queued: the hook answers as Enter does, with the default button.
    w.click(index);
    QCOMPARE(w.boxes().seen.size(), 1);
    // Confirms that No came from the box's own default button and not from a queued answer.
    QCOMPARE(tk::defaultAnswer(w.boxes().seen.front()), tk::Answer::No);
    QCOMPARE(harness::readFile(w.path()), harness::people(3));
    QCOMPARE(w.currentKey(), 3);
    QVERIFY(!w.ended());
    QVERIFY(w->isVisible());
    // The record set is still open, so the window can go on working after the refused exit.
    QVERIFY(w->mrst);
}

void TstRecords::exitYesEndsThroughCloseAndExit()
{
    Window w(harness::people(2));
    w.boxes().answers = {tk::Answer::Yes};
    w.click(Cmd::Exit);
    // The hook records the end instead of stopping the process, so the form can still be
    // inspected: record set and connection are released and the window is hidden.
    QVERIFY(w.ended());
    QCOMPARE(w.endCount(), 1);
    QVERIFY(!w->mrst);
    QVERIFY(!w->mcon);
    QVERIFY(!w->isVisible());
}

void TstRecords::escInBrowseModeAsksToExit()
{
    Window w(harness::people(2));
    // In browse mode Esc works like the Exit button and asks the same question.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(w.boxes().seen.size(), 1);
    QCOMPARE(w.boxes().seen.front().text, QStringLiteral("Do you want to exit?"));
    QVERIFY(!w.ended()); // Enter's answer, No
}

void TstRecords::enterAndEscInAddModeAskToSave()
{
    Window w(harness::people(2));
    w.click(Cmd::AddNew);
    // Both answers are Cancel so that the window is still in add mode for the second key. Yes or
    // No would return to browse mode, where Esc asks to exit instead.
    w.boxes().answers = {tk::Answer::Cancel, tk::Answer::Cancel};
    QTest::keyClick(w->txt[0]->widget(), Qt::Key_Return);
    // Another box than before, to show that the keys work from more than the first one.
    w->txt[2]->widget()->setFocus();
    QTest::keyClick(w->txt[2]->widget(), Qt::Key_Escape);
    QCOMPARE(w.boxes().seen.size(), 2);
    for (const auto &box : w.boxes().seen)
        QCOMPARE(box.text, QStringLiteral("Do you want to save this record?"));
    QCOMPARE(w->Mode, frm1::ModeAdd);
}

void TstRecords::dispatcherIgnoresUnknownIndexes()
{
    Window w(harness::people(3));
    goTo(w, 2);
    // Calls cmd_Click directly, since there is no button to click for these values. -1 lies below
    // the valid indexes and the others above them; each must be dropped without a box, a mode
    // change or a move.
    for (int index : {-1, 12, 13, 100}) {
        w->cmd_Click(index);
        QVERIFY(w.boxes().seen.isEmpty());
        QCOMPARE(w->Mode, frm1::ModeBrowse);
        QCOMPARE(w.currentKey(), 2);
    }
    w->cmd_Click(Cmd::Exit); // the last button only
    // Proves that the dispatcher was still working, so the silence before came from the indexes
    // themselves.
    QCOMPARE(w.boxes().seen.size(), 1);
}

// --- Keyboard ---

void TstRecords::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("inBox"); // the focus in the locked "Full Name" box, else on a button
    // The test starts on key 3, so 3 here means that the key did not move the cursor.
    QTest::addColumn<int>("key1");   // key of the current record afterwards (from 3 of 5)
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("box"); // the text of the box asked, "" for none

    // Kept as int because the column is int; keys() converts the value back to
    // Qt::KeyboardModifiers.
    const int none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier,
              alt = Qt::AltModifier;
    const int browse = frm1::ModeBrowse;
    // Each key is tried with the focus in a text box and on a button, since either control could
    // have a use of its own for it. The rows are named "Home, box" and "Home, button".
    for (bool inBox : {false, true}) {
        const char *where = inBox ? "box" : "button";
        auto row = [&](const char *name) {
            return &QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(
                QString::fromLatin1(name), QString::fromLatin1(where))));
        };
        *row("Insert") << int(Qt::Key_Insert) << none << inBox << 3 << int(frm1::ModeAdd) << "";
        *row("Delete") << int(Qt::Key_Delete) << none << inBox << 3 << browse
                       << "Do you want to delete this record?";
        *row("Home") << int(Qt::Key_Home) << none << inBox << 1 << browse << "";
        *row("Page Up") << int(Qt::Key_PageUp) << none << inBox << 2 << browse << "";
        *row("Page Down") << int(Qt::Key_PageDown) << none << inBox << 4 << browse << "";
        *row("End") << int(Qt::Key_End) << none << inBox << 5 << browse << "";
        *row("Ctrl+Page Up") << int(Qt::Key_PageUp) << ctrl << inBox << 1 << browse << "";
        *row("Ctrl+Page Down") << int(Qt::Key_PageDown) << ctrl << inBox << 5 << browse << "";
        // No shortcuts: they pass on.
        *row("Ctrl+Home") << int(Qt::Key_Home) << ctrl << inBox << 3 << browse << "";
        *row("Ctrl+End") << int(Qt::Key_End) << ctrl << inBox << 3 << browse << "";
        *row("Ctrl+Insert") << int(Qt::Key_Insert) << ctrl << inBox << 3 << browse << "";
        *row("Ctrl+Delete") << int(Qt::Key_Delete) << ctrl << inBox << 3 << browse << "";
        *row("Shift+Page Down") << int(Qt::Key_PageDown) << shift << inBox << 3 << browse << "";
        *row("Shift+Home") << int(Qt::Key_Home) << shift << inBox << 3 << browse << "";
        *row("Alt+Page Up") << int(Qt::Key_PageUp) << alt << inBox << 3 << browse << "";
        *row("Ctrl+Shift+Page Up")
            << int(Qt::Key_PageUp) << (ctrl | shift) << inBox << 3 << browse << "";
        *row("Ctrl+Alt+Page Down")
            << int(Qt::Key_PageDown) << (ctrl | alt) << inBox << 3 << browse << "";
        *row("Up arrow") << int(Qt::Key_Up) << none << inBox << 3 << browse << "";
    }
}

void TstRecords::keys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, inBox);
    QFETCH(int, key1);
    QFETCH(int, mode);
    QFETCH(QString, box);
    Window w(harness::people(5));
    goTo(w, 3);
    // The cast gives both branches the common type QWidget *, which the conditional operator
    // needs.
    QWidget *target = inBox ? w->txt[0]->widget() : static_cast<QWidget *>(w->cmd[Cmd::Next]);
    target->setFocus();
    // Checks the setup first: if the focus had not moved, the key would be tested on the wrong
    // widget.
    QCOMPARE(QApplication::focusWidget(), target);
    KeySpy spy(target, key);
    // A row counts as a shortcut if it expects a move, a mode change or a box. "Page Up" expects
    // key 2 and is one; "Ctrl+Home" expects key 3, browse mode and no box, so its press must reach
    // the control once.
    const bool shortcut = key1 != 3 || mode != frm1::ModeBrowse || !box.isEmpty();

    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    QCOMPARE(spy.presses, shortcut ? 0 : 1); // a shortcut never reaches the control
    QCOMPARE(w->Mode, mode);
    QCOMPARE(w.currentKey(), key1);
    // No answers are queued, so the question after Delete gets its default, No, and the record
    // stays.
    QCOMPARE(w.boxes().seen.size(), box.isEmpty() ? 0 : 1);
    if (!box.isEmpty())
        QCOMPARE(w.boxes().seen.front().text, box);
    // After a move the boxes must show the new record, not just the cursor stand on it.
    if (mode == frm1::ModeBrowse && key1 != 3)
        QCOMPARE(w.texts(), personTexts(key1));
    // Insert must also leave the window ready for typing, with the focus in the first box.
    if (mode == frm1::ModeAdd)
        QCOMPARE(focusName(), QStringLiteral("txt(0)"));
    QCOMPARE(harness::readFile(w.path()), harness::people(5)); // Delete was answered No
}

void TstRecords::keysOffInOtherModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("textAfter"); // of the focused box, which holds "abcd" with the
                                            // caret after "b"
    QTest::addColumn<int>("caretAfter");
    const int add = frm1::ModeAdd, edit = frm1::ModeEdit;
    // Delete removes the "c" after the caret, leaving "abd" with the caret still at 2; the record
    // itself must survive.
    QTest::newRow("edit, Delete removes text") << edit << int(Qt::Key_Delete) << "abd" << 2;
    QTest::newRow("edit, Home moves the caret") << edit << int(Qt::Key_Home) << "abcd" << 0;
    QTest::newRow("edit, End") << edit << int(Qt::Key_End) << "abcd" << 4;
    // A single-line box has no use for Page Up, so text and caret stay. What counts is that the
    // window does not move to another record.
    QTest::newRow("edit, Page Up") << edit << int(Qt::Key_PageUp) << "abcd" << 2;
    QTest::newRow("edit, Insert") << edit << int(Qt::Key_Insert) << "abcd" << 2;
    QTest::newRow("add, Delete removes text") << add << int(Qt::Key_Delete) << "abd" << 2;
    QTest::newRow("add, Home") << add << int(Qt::Key_Home) << "abcd" << 0;
    QTest::newRow("add, Page Down") << add << int(Qt::Key_PageDown) << "abcd" << 2;
    QTest::newRow("find, Delete in the search text")
        << int(frm1::ModeFind) << int(Qt::Key_Delete) << "abd" << 2;
    QTest::newRow("find, Home") << int(frm1::ModeFind) << int(Qt::Key_Home) << "abcd" << 0;
    QTest::newRow("find, Insert") << int(frm1::ModeFind) << int(Qt::Key_Insert) << "abcd" << 2;
    // Sort and about have no text box to check, so the last two columns are not used in these
    // rows.
    QTest::newRow("sort, End") << int(frm1::ModeSort) << int(Qt::Key_End) << "" << -1;
    QTest::newRow("sort, Delete") << int(frm1::ModeSort) << int(Qt::Key_Delete) << "" << -1;
    QTest::newRow("about, Page Down") << int(frm1::ModeAbout) << int(Qt::Key_PageDown) << "" << -1;
}

void TstRecords::keysOffInOtherModes()
{
    QFETCH(int, mode);
    QFETCH(int, key);
    QFETCH(QString, textAfter);
    QFETCH(int, caretAfter);
    Window w(harness::people(5));
    goTo(w, 3);
    QLineEdit *box = nullptr;
    // The Next button receives the key unless the mode below picks a better target; about mode
    // keeps it.
    QWidget *target = w->cmd[Cmd::Next];
    if (mode == frm1::ModeAdd || mode == frm1::ModeEdit) {
        // Edit is allowed because goTo left the window on key 3.
        w.click(mode == frm1::ModeAdd ? Cmd::AddNew : Cmd::Edit);
        box = qobject_cast<QLineEdit *>(w->txt[1]->widget());
    } else {
        // The find and sort toggles are not this test's concern: enter the mode directly.
        w->Mode = mode;
        w->ApplyMode();
        if (mode == frm1::ModeFind)
            box = w->txtFind;
        else if (mode == frm1::ModeSort)
            target = w->cmd[Cmd::Sort];
    }
    // The order matters: gaining the focus may select the whole text, and setText clears that
    // selection. The caret goes to 2 last, because setText moves it to the end. With a selection
    // left, Delete would remove more than one character.
    if (box) {
        box->setFocus();
        box->setText(QStringLiteral("abcd"));
        box->setCursorPosition(2);
        target = box;
    } else {
        target->setFocus();
    }
    KeySpy spy(target, key);
    // Taken after the box was filled, so any later difference comes from the key alone.
    const QStringList before = w.texts();

    QTest::keyClick(target, Qt::Key(key));

    // The same keys that are shortcuts in browse mode must now reach the control, exactly once.
    QCOMPARE(spy.presses, 1);
    QCOMPARE(w->Mode, mode);
    // Neither the cursor nor the mode may react: Home, End and the page keys would have moved off
    // key 3 in browse mode.
    QCOMPARE(w.currentKey(), 3);
    QVERIFY(w.boxes().seen.isEmpty());
    if (box) {
        QCOMPARE(box->text(), textAfter);
        QCOMPARE(box->cursorPosition(), caretAfter);
    }
    // In add and edit mode the key may change the second box, which is part of texts(), so the
    // comparison is skipped. The search box is not part of it, so typing there must leave the
    // record's boxes alone.
    if (box != w->txt[1]->widget())
        QCOMPARE(w.texts(), before);
    // Delete in an entry or search box edits text there and must not touch a stored record.
    QCOMPARE(harness::readFile(w.path()), harness::people(5));
}

QTEST_MAIN(TstRecords)
#include "tst_records.moc"
