// The toolkit layer: default and cancel buttons, key preview, text boxes, drop-down lists,
// the list view, twips, single instance and the end-of-program seam.
#include "app/toolkit/controls.h"
#include "app/toolkit/error.h"
#include "app/toolkit/form.h"
#include "app/toolkit/kind.h"
#include "app/toolkit/listview.h"
#include "app/toolkit/program.h"
#include "app/toolkit/textbox.h"
#include "app/toolkit/twips.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A window with a single-line box, a multi-line box and three buttons.
class TestForm : public tk::Form {
public:
    TestForm()
    {
        // Each control gets the form as its parent, so Qt deletes it together with the form and
        // the raw pointers below need no delete.
        line = new tk::LineTextBox(this);
        line->setObjectName(QStringLiteral("line"));
        line->setGeometry(10, 10, 200, 25);
        multi = new tk::MultiLineTextBox(this);
        multi->setObjectName(QStringLiteral("multi"));
        multi->setGeometry(10, 40, 200, 60);
        for (int i = 0; i < 3; ++i) {
            buttons[i] = new tk::CommandButton(this);
            // Only button 0 carries a mnemonic, Alt+A. The others read "B1" and "B2" without an
            // ampersand, so tests can press Alt with other letters and know that none of these
            // three buttons answers.
            buttons[i]->SetCaption(i == 0 ? QStringLiteral("&Alpha")
                                          : QStringLiteral("B%1").arg(i));
            buttons[i]->setGeometry(10 + 80 * i, 110, 70, 25);
            // The index is captured by value, so clicks records which button was clicked and in
            // which order. An empty list means that no button was clicked at all.
            connect(buttons[i], &QPushButton::clicked, this, [this, i] { clicks << i; });
        }
        resize(300, 150);
    }
    // The key code comes in by reference, and setting it to 0 is how the form swallows a key. The
    // key is recorded before that, so seen also holds the keys that were swallowed.
    void KeyDown(int &keyCode, int shift) override
    {
        seen << qMakePair(keyCode, shift);
        if (swallow.contains(keyCode))
            keyCode = 0;
    }
    void Activate() override { ++activations; }

    tk::LineTextBox *line;
    tk::MultiLineTextBox *multi;
    tk::CommandButton *buttons[3];
    QList<int> clicks;
    QList<QPair<int, int>> seen;
    QList<int> swallow;
    int activations = 0;
};

// Rows given as they are: a key, the texts and the tool tips of each column.
class FixedRows : public tk::ListSource {
public:
    struct Row {
        QString key;
        QStringList texts;
        QStringList toolTips;
    };
    explicit FixedRows(std::vector<Row> rows) : m_rows(std::move(rows)) {}

    int count() const override { return static_cast<int>(m_rows.size()); }
    QString key(int row) const override { return at(row).key; }
    // QStringList::value gives an empty string for a column past the end, so a row may name fewer
    // texts or tool tips than the list has columns.
    QString text(int row, int column) const override { return at(row).texts.value(column); }
    QString toolTip(int row, int column) const override { return at(row).toolTips.value(column); }

private:
    // There is no range check: row must lie between 0 and count() - 1. A negative row would turn
    // into a huge index in the cast.
    const Row &at(int row) const { return m_rows[static_cast<std::size_t>(row)]; }
    std::vector<Row> m_rows;
};

} // namespace

// QTEST_MAIN runs each private slot as a test, and a slot ending in _data supplies the rows for
// the test of the same name. The tests build their own windows, so they share no controls. Two of
// them change settings that outlive the function, the screen resolution and the end-of-program
// hook, and put them back as their last step.
class TstToolkit : public QObject {
    Q_OBJECT
private slots:
    void defaultAndCancelRolesMove();
    void enterAndEscape_data();
    void enterAndEscape();
    void mnemonicClicks();
    void altLetterNeverTypes_data();
    void altLetterNeverTypes();
    void keyPreviewCodesAndSwallowing_data();
    void keyPreviewCodesAndSwallowing();
    void keyPreviewSeesKeyOnce();
    void lockedBoxTakesFocusButNoText();
    void changeComesOnChangesByCode();
    void validateOnlyForValidatingTarget();
    void multiLineKeepsTextAsSet();
    void multiLineSameTextAgain_data();
    void multiLineSameTextAgain();
    void selection();
    void comboBoxListOnly();
    void frameHidesContents();
    void listViewModel();
    void listHeaderSizeHintFollowsItsTexts();
    void twipsPerPixel_data();
    void twipsPerPixel();
    void singleInstance();
    void endProgramHook();
    void endProgramLooksForLeaks();
    void activateAfterAnotherWindowOnly();
};

void TstToolkit::defaultAndCancelRolesMove()
{
    TestForm f;
    f.buttons[0]->SetDefault(true);
    QVERIFY(f.buttons[0]->Default());
    // Button 0 is not cleared first: giving the role to one button has to take it from the button
    // that held it, so a window never has two defaults.
    f.buttons[1]->SetDefault(true);
    QVERIFY(!f.buttons[0]->Default());
    QVERIFY(f.buttons[1]->Default());
    QVERIFY(f.buttons[1]->isDefault()); // drawn as the default
    QVERIFY(!f.buttons[0]->isDefault());
    // Clearing a button that is not the default leaves the role where it is.
    f.buttons[0]->SetDefault(false);
    QCOMPARE(f.defaultButton(), f.buttons[1]);
    f.buttons[1]->SetDefault(false);
    QCOMPARE(f.defaultButton(), nullptr);

    // The cancel role moves in the same way, here from a later button to an earlier one.
    f.buttons[2]->SetCancel(true);
    f.buttons[0]->SetCancel(true);
    QVERIFY(!f.buttons[2]->Cancel());
    QVERIFY(f.buttons[0]->Cancel());
}

void TstToolkit::enterAndEscape_data()
{
    QTest::addColumn<QString>("focus");    // "line", "multi" or "button1"
    QTest::addColumn<int>("defaultIndex"); // -1: none
    QTest::addColumn<bool>("defaultEnabled");
    QTest::addColumn<int>("key");
    // These are the indexes of the buttons expected to be clicked. Button 0 is always the cancel
    // button in this test, so Esc gives {0}. Button 1 is never the default, so a click on it can
    // only come from its having the focus.
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QString>("multiText");

    // QTest checks that a value has exactly the type of its column. That is why the empty list is
    // a typed constant and the keys are cast to int.
    const QList<int> none;
    QTest::newRow("Enter in line box clicks enabled default")
        << "line" << 2 << true << int(Qt::Key_Return) << QList<int>{2} << "";
    QTest::newRow("keypad Enter too")
        << "line" << 2 << true << int(Qt::Key_Enter) << QList<int>{2} << "";
    QTest::newRow("disabled default does nothing")
        << "line" << 2 << false << int(Qt::Key_Return) << none << "";
    QTest::newRow("Enter in multi-line box clicks default")
        << "multi" << 2 << true << int(Qt::Key_Return) << QList<int>{2} << "";
    // With no default button to take it, Enter has to reach the box, and the new line in its text
    // is the proof.
    QTest::newRow("no default: Enter makes a new line")
        << "multi" << -1 << true << int(Qt::Key_Return) << none << "\n";
    QTest::newRow("Enter on a focused button clicks it")
        << "button1" << 2 << true << int(Qt::Key_Return) << QList<int>{1} << "";
    QTest::newRow("Esc clicks cancel")
        << "line" << -1 << true << int(Qt::Key_Escape) << QList<int>{0} << "";
}

void TstToolkit::enterAndEscape()
{
    QFETCH(QString, focus);
    QFETCH(int, defaultIndex);
    QFETCH(bool, defaultEnabled);
    QFETCH(int, key);
    QFETCH(QList<int>, clicks);
    QFETCH(QString, multiText);

    TestForm f;
    f.buttons[0]->SetCancel(true);
    // An index of -1 skips this block, so defaultEnabled has no effect in the rows without a
    // default button.
    if (defaultIndex >= 0) {
        f.buttons[defaultIndex]->SetDefault(true);
        f.buttons[defaultIndex]->setEnabled(defaultEnabled);
    }
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    // The three controls have different classes, and the casts give the conditional expression one
    // common type.
    QWidget *target = focus == u"line"    ? static_cast<QWidget *>(f.line)
                      : focus == u"multi" ? static_cast<QWidget *>(f.multi)
                                          : static_cast<QWidget *>(f.buttons[1]);
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);
    // Qt has two Enter keys: Key_Return on the main block and Key_Enter on the keypad. A real
    // keypad press also carries KeypadModifier, so the test sends it too.
    QTest::keyClick(target, Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    // There is no waiting here: the click has to happen while the key is being handled. Mnemonics
    // differ, and their tests wait for the click.
    QCOMPARE(f.clicks, clicks);
    QCOMPARE(f.multi->Text(), multiText);
}

void TstToolkit::mnemonicClicks()
{
    TestForm f;
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    f.line->setFocus();
    QTest::keyClick(f.line, Qt::Key_A, Qt::AltModifier);
    // Waits, because a mnemonic clicks its button only some time after the key press has returned.
    QTRY_COMPARE(f.clicks, QList<int>{0});
}

// Alt with a letter clicks the enabled button of that mnemonic or does nothing: it never
// reaches a box or a drop-down list as typed text.
void TstToolkit::altLetterNeverTypes_data()
{
    QTest::addColumn<QString>("target"); // "line", "multi", "combo"
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("alphaEnabled");
    QTest::addColumn<QList<int>>("clicks");

    const QList<int> none;
    QTest::newRow("line, no such mnemonic") << "line" << int(Qt::Key_X) << true << none;
    QTest::newRow("line, disabled button") << "line" << int(Qt::Key_A) << false << none;
    QTest::newRow("line, enabled button") << "line" << int(Qt::Key_A) << true << QList<int>{0};
    QTest::newRow("multi, no such mnemonic") << "multi" << int(Qt::Key_X) << true << none;
    QTest::newRow("multi, disabled button") << "multi" << int(Qt::Key_A) << false << none;
    QTest::newRow("line, digit") << "line" << int(Qt::Key_7) << true << none;
    // P begins "Phone", the entry that is not chosen. A list that took Alt+P for typing would jump
    // from "Full Name" to it, and the check of the combo text at the end would fail.
    QTest::newRow("combo, letter of an entry") << "combo" << int(Qt::Key_P) << true << none;
}

void TstToolkit::altLetterNeverTypes()
{
    QFETCH(QString, target);
    QFETCH(int, key);
    QFETCH(bool, alphaEnabled);
    QFETCH(QList<int>, clicks);

    TestForm f;
    auto *combo = new tk::ComboBox(&f);
    combo->setGeometry(220, 10, 70, 25);
    combo->AddItem(QStringLiteral("Full Name"));
    combo->AddItem(QStringLiteral("Phone"));
    combo->SetText(QStringLiteral("Full Name"));
    // Both boxes and the list start from known texts and are all compared at the end, so a letter
    // that lands in a control other than the focused one is noticed too.
    f.line->setText(QStringLiteral("Bob"));
    f.multi->SetText(QStringLiteral("Bob"));
    f.buttons[0]->setEnabled(alphaEnabled);
    // Alt+Z after the key clicks this one: mnemonics click in the order of their keys, so once
    // it has clicked, whatever the key was to click has clicked too.
    auto *zulu = new tk::CommandButton(&f);
    zulu->SetCaption(QStringLiteral("&Zulu"));
    zulu->setGeometry(250, 110, 45, 25);
    bool zuluClicked = false;
    connect(zulu, &QPushButton::clicked, &f, [&] { zuluClicked = true; });
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    QWidget *w = target == u"line"    ? static_cast<QWidget *>(f.line)
                 : target == u"multi" ? static_cast<QWidget *>(f.multi)
                                      : static_cast<QWidget *>(combo);
    w->setFocus();
    // Puts the caret behind "Bob" with nothing selected, so a letter typed by mistake would show
    // up as a fourth character.
    if (target == u"line")
        f.line->end(false);
    QTest::keyClick(w, Qt::Key(key), Qt::AltModifier);
    QTest::keyClick(w, Qt::Key_Z, Qt::AltModifier);
    // In the rows that expect no click there is nothing to wait for, so this wait is what makes
    // the empty list below meaningful. Without it the check could pass merely because a wrong
    // click had not arrived yet.
    QTRY_VERIFY(zuluClicked); // a mnemonic clicks a moment later
    QCOMPARE(f.clicks, clicks);
    QCOMPARE(f.line->text(), QStringLiteral("Bob"));
    QCOMPARE(f.multi->Text(), QStringLiteral("Bob"));
    QCOMPARE(combo->Text(), QStringLiteral("Full Name"));
}

void TstToolkit::keyPreviewCodesAndSwallowing_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("code");
    // The modifiers are added up in one number, as the rows show: Ctrl gives 2, Shift and Alt
    // together give 5, and no modifier gives 0.
    QTest::addColumn<int>("shift");
    QTest::newRow("Insert") << int(Qt::Key_Insert) << 0 << 45 << 0;
    QTest::newRow("Delete") << int(Qt::Key_Delete) << 0 << 46 << 0;
    QTest::newRow("Home") << int(Qt::Key_Home) << 0 << 36 << 0;
    QTest::newRow("End") << int(Qt::Key_End) << 0 << 35 << 0;
    QTest::newRow("Page Up") << int(Qt::Key_PageUp) << 0 << 33 << 0;
    QTest::newRow("Ctrl+Page Down") << int(Qt::Key_PageDown) << int(Qt::ControlModifier) << 34 << 2;
    QTest::newRow("Shift+Alt+Home")
        << int(Qt::Key_Home) << int(Qt::ShiftModifier | Qt::AltModifier) << 36 << 5;
    // A letter is reported by the code of its capital, 81 for Q, although Shift is not held.
    QTest::newRow("letter") << int(Qt::Key_Q) << 0 << 81 << 0;
    QTest::newRow("F2") << int(Qt::Key_F2) << 0 << 113 << 0;
}

void TstToolkit::keyPreviewCodesAndSwallowing()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, code);
    QFETCH(int, shift);

    TestForm f;
    f.SetKeyPreview(true);
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    f.line->setFocus();
    f.line->setText(QStringLiteral("abc"));
    f.line->setCursorPosition(1);

    QTest::keyClick(f.line, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // The modifier keys come first, with their own codes (16 Shift, 17 Ctrl, 18 Alt).
    f.seen.removeIf([](const QPair<int, int> &k) { return k.first >= 16 && k.first <= 18; });
    // One press gives exactly one entry, so neither the release of the key nor its way through the
    // box and the window may count again.
    QCOMPARE(f.seen.size(), 1);
    QCOMPARE(f.seen[0].first, code);
    QCOMPARE(f.seen[0].second, shift);

    // Swallowed: the box never sees the key.
    f.swallow = {46, 81};
    // Sets the text afresh because the key of this row was not swallowed and may have changed it:
    // Delete with the caret at 1 turns "abc" into "ac".
    f.line->setText(QStringLiteral("abc"));
    // With the caret between a and b, each of the following keys would leave a mark: Delete would
    // remove the b, Q would add a letter, and Backspace removes the a and leaves "bc".
    f.line->setCursorPosition(1);
    QTest::keyClick(f.line, Qt::Key_Delete);
    QTest::keyClick(f.line, Qt::Key_Q);
    QCOMPARE(f.line->text(), QStringLiteral("abc"));
    // Passed on: the box gets it.
    QTest::keyClick(f.line, Qt::Key_Backspace);
    QCOMPARE(f.line->text(), QStringLiteral("bc"));

    // Without key preview KeyDown sees nothing.
    f.SetKeyPreview(false);
    // Needed because the list still holds the keys pressed above, the swallowed ones among them.
    f.seen.clear();
    QTest::keyClick(f.line, Qt::Key_Home);
    QVERIFY(f.seen.isEmpty());
}

void TstToolkit::keyPreviewSeesKeyOnce()
{
    // A button ignores Home, so the key travels up to the window: still one KeyDown.
    TestForm f;
    f.SetKeyPreview(true);
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    f.buttons[1]->setFocus();
    QTest::keyClick(f.buttons[1], Qt::Key_Home);
    // The same key again, so that whatever keeps one press from being counted twice must not drop
    // a real second press. Two presses make two entries; four would mean that the button and the
    // window each reported them.
    QTest::keyClick(f.buttons[1], Qt::Key_Home);
    QCOMPARE(f.seen.size(), 2);
}

void TstToolkit::lockedBoxTakesFocusButNoText()
{
    TestForm f;
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    // Both kinds of box are driven through the common tk::TextBox interface, so the single-line
    // and the multi-line box have to keep the same rules.
    for (tk::TextBox *box :
         {static_cast<tk::TextBox *>(f.line), static_cast<tk::TextBox *>(f.multi)}) {
        box->SetText(QStringLiteral("kept"));
        box->SetLocked(true);
        QVERIFY(box->Locked());
        box->widget()->setFocus();
        QTRY_VERIFY(box->widget()->hasFocus());
        QTest::keyClicks(box->widget(), QStringLiteral("xy"));
        QCOMPARE(box->Text(), QStringLiteral("kept"));
        box->SetLocked(false);
        // Moves the caret behind the four letters of "kept", so the typed mark lands at the end
        // and proves that the unlocked box takes text again.
        box->SetSelStart(4);
        QTest::keyClicks(box->widget(), QStringLiteral("!"));
        QCOMPARE(box->Text(), QStringLiteral("kept!"));
    }
}

void TstToolkit::changeComesOnChangesByCode()
{
    TestForm f;
    for (tk::TextBox *box :
         {static_cast<tk::TextBox *>(f.line), static_cast<tk::TextBox *>(f.multi)}) {
        // The signals belong to the object that events() returns, not to the box itself. The spy
        // is made anew in each round, so the counts start from 0 for each box.
        QSignalSpy change(box->events(), &tk::TextBoxEvents::Change);
        box->SetText(QStringLiteral("one"));
        QCOMPARE(change.size(), 1);
        box->SetText(QStringLiteral("one")); // no change
        QCOMPARE(change.size(), 1);
        box->SetText(QString());
        QCOMPARE(change.size(), 2);
    }
}

void TstToolkit::validateOnlyForValidatingTarget()
{
    TestForm f;
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    QSignalSpy validate(f.multi->events(), &tk::TextBoxEvents::Validate);
    QSignalSpy gotFocus(f.line->events(), &tk::TextBoxEvents::GotFocus);
    QList<QString> order;
    // The spies only count. These two connections write into one shared list, which is what shows
    // the order across the two boxes.
    connect(f.multi->events(), &tk::TextBoxEvents::Validate, &f,
            [&] { order << QStringLiteral("validate"); });
    connect(f.line->events(), &tk::TextBoxEvents::GotFocus, &f,
            [&] { order << QStringLiteral("gotfocus"); });

    f.multi->setFocus();
    QTRY_VERIFY(f.multi->hasFocus());
    f.line->setFocus(Qt::TabFocusReason);
    // Checked without waiting: Validate has to run within the setFocus call.
    QCOMPARE(validate.size(), 1);
    // Validate of the box that loses the focus runs before GotFocus of the next.
    QCOMPARE(order, (QList<QString>{QStringLiteral("validate"), QStringLiteral("gotfocus")}));

    // A control that does not cause validation: no Validate.
    tk::setCausesValidation(f.buttons[0], false);
    // The focus comes back from the line box, whose own Validate is not watched, so the count of 1
    // can only grow when the multi-line box is left.
    f.multi->setFocus();
    f.buttons[0]->setFocus(Qt::TabFocusReason);
    QCOMPARE(validate.size(), 1);

    // Cancel keeps the focus in the box.
    connect(f.multi->events(), &tk::TextBoxEvents::Validate, &f,
            [](bool *cancel) { *cancel = true; });
    f.multi->setFocus();
    f.line->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(f.multi->hasFocus());
}

void TstToolkit::multiLineKeepsTextAsSet()
{
    tk::MultiLineTextBox box;
    const QString crlf = QStringLiteral("line 1\r\nline 2");
    box.SetText(crlf);
    QCOMPARE(box.Text(), crlf);
    // A QTextDocument gives its plain text with ordinary spaces in place of no-break spaces and
    // with "\n" for line breaks. The box therefore has to hand back the text it was given, not
    // what the document makes of it.
    const QString nbsp = QStringLiteral("a") + QChar(0x00A0) + QStringLiteral("b\nc");
    box.SetText(nbsp);
    QCOMPARE(box.Text(), nbsp);
    // Typed line breaks come back as "\n".
    box.SetText(QString());
    box.show();
    box.setFocus();
    QTest::keyClicks(&box, QStringLiteral("x"));
    QTest::keyClick(&box, Qt::Key_Return);
    QTest::keyClicks(&box, QStringLiteral("y"));
    QCOMPARE(box.Text(), QStringLiteral("x\ny"));
}

void TstToolkit::multiLineSameTextAgain_data()
{
    QTest::addColumn<QString>("before");
    // This value matches none of the branches in the test, so the same text is set twice with
    // nothing in between.
    QTest::newRow("untouched") << QString();
    QTest::newRow("text selected") << QStringLiteral("select");
    QTest::newRow("caret at the end") << QStringLiteral("end");
    QTest::newRow("scrolled down") << QStringLiteral("scroll");
    QTest::newRow("typed and undone") << QStringLiteral("undo");
    QTest::newRow("typed over with the same") << QStringLiteral("retype");
}

// Setting the text a box already shows leaves it as setting any text does: caret at the
// start, nothing selected, scrolled to the top, no undo, and no Change.
void TstToolkit::multiLineSameTextAgain()
{
    QFETCH(QString, before);
    TestForm f;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    tk::MultiLineTextBox *box = f.multi;
    QString text;
    // Together with the last line this makes 41 lines in a box 60 pixels high, so there is
    // something to scroll and the check for the top position means something.
    for (int i = 0; i < 40; ++i)
        text += QStringLiteral("line %1\r\n").arg(i);
    text += QStringLiteral("last");
    box->SetText(text);
    QSignalSpy change(box->events(), &tk::TextBoxEvents::Change);

    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    if (before == QStringLiteral("select")) {
        box->SetSelStart(20);
        box->SetSelLength(30);
    } else if (before == QStringLiteral("end")) {
        box->moveCursor(QTextCursor::End);
    } else if (before == QStringLiteral("scroll")) {
        box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
    } else if (before == QStringLiteral("undo")) {
        // Typing and undoing brings the same text back but leaves a step that could be redone,
        // which is why redo is checked below as well as undo.
        QTest::keyClicks(box, QStringLiteral("x"));
        box->undo();
    } else if (before == QStringLiteral("retype")) {
        // Removes the final t of "last" and types it again. The text is equal, but now there are
        // steps to undo and the document counts as modified, so comparing texts alone would not be
        // enough to leave the box as required.
        box->moveCursor(QTextCursor::End);
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClicks(box, QStringLiteral("t"));
    }
    // Counted only after the preparation, because typing and undoing may announce changes of their
    // own. Only what the next SetText adds is judged.
    const qsizetype changes = change.size();

    box->SetText(text);
    QCOMPARE(box->Text(), text);
    QCOMPARE(change.size(), changes);
    QCOMPARE(box->SelStart(), 0);
    QCOMPARE(box->SelLength(), 0);
    QCOMPARE(box->verticalScrollBar()->value(), 0);
    QVERIFY(!box->document()->isUndoAvailable());
    QVERIFY(!box->document()->isRedoAvailable());
    QVERIFY(!box->document()->isModified());

    // A different text afterwards is set and announced as ever.
    box->SetText(QStringLiteral("other"));
    QCOMPARE(box->Text(), QStringLiteral("other"));
    QCOMPARE(change.size(), changes + 1);
}

void TstToolkit::selection()
{
    tk::LineTextBox line;
    tk::MultiLineTextBox multi;
    for (tk::TextBox *box :
         {static_cast<tk::TextBox *>(&line), static_cast<tk::TextBox *>(&multi)}) {
        box->SetText(QStringLiteral("hello world"));
        box->SetSelStart(0);
        box->SetSelLength(11);
        QCOMPARE(box->SelStart(), 0);
        QCOMPARE(box->SelLength(), 11);
        QCOMPARE(box->SelText(), QStringLiteral("hello world"));
        // Setting the start drops the old selection of 11 characters and leaves just a caret.
        box->SetSelStart(6);
        QCOMPARE(box->SelLength(), 0);
        // A length past the end is cut to what is there: from 6 in a text of 11 characters, 99
        // becomes 5, which is "world".
        box->SetSelLength(99);
        QCOMPARE(box->SelText(), QStringLiteral("world"));
    }
}

void TstToolkit::comboBoxListOnly()
{
    tk::ComboBox combo;
    QCOMPARE(tk::kindName(&combo), QStringLiteral("ComboBox"));
    combo.AddItem(QStringLiteral("Full Name"));
    combo.AddItem(QStringLiteral("Phone"));
    // A plain QComboBox chooses the first entry added to it. This one has to stay without a choice
    // until the code makes one.
    QCOMPARE(combo.Text(), QString());
    combo.SetText(QStringLiteral("Phone"));
    QCOMPARE(combo.Text(), QStringLiteral("Phone"));
    QCOMPARE(combo.ListIndex(), 1);
    // The text must match an entry exactly, capitals included. A text that matches none throws,
    // and the choice made before stays.
    QVERIFY_THROWS_EXCEPTION(tk::Error, combo.SetText(QStringLiteral("phone")));
    QCOMPARE(combo.Text(), QStringLiteral("Phone"));
    // Setting an empty text does not throw, although no entry is empty: it takes the choice away,
    // and the index becomes -1.
    combo.SetText(QString());
    QCOMPARE(combo.ListIndex(), -1);
}

void TstToolkit::frameHidesContents()
{
    TestForm f;
    auto *frame = new tk::Frame(&f);
    auto *inner = new tk::Label(frame);
    f.show();
    QVERIFY(inner->isVisible());
    frame->hide();
    // Nobody hid the label itself; it goes out of sight with its parent.
    QVERIFY(!inner->isVisible());
    // Controls inside frames are found by the walk over the window's controls.
    QStringList kinds;
    // The frame is still hidden at this point, so the walk has to reach hidden controls as well.
    tk::forEachControl(&f, [&](QWidget *w) { kinds << tk::kindName(w); });
    QVERIFY(kinds.contains(QStringLiteral("Label")));
    QVERIFY(kinds.contains(QStringLiteral("Frame")));
    // The single-line and the multi-line box share the kind "TextBox", and the walk visits each of
    // them once.
    QCOMPARE(kinds.count(QStringLiteral("TextBox")), 2);
}

void TstToolkit::listViewModel()
{
    tk::ListView list;
    list.AddColumn(QStringLiteral("Full Name"), 2200);
    list.AddColumn(QStringLiteral("Phone"), 2200);
    QCOMPARE(list.ColumnCount(), 2);
    QCOMPARE(list.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Phone"));
    list.SetSource(std::make_shared<FixedRows>(
        std::vector<FixedRows::Row>{{QStringLiteral("KEY_7"),
                                     {QStringLiteral("Ann"), QStringLiteral("555")},
                                     {QString(), QStringLiteral("Ann")}}}));
    QCOMPARE(list.ItemCount(), 1);
    QCOMPARE(list.ItemKey(0), QStringLiteral("KEY_7"));
    QCOMPARE(list.model()->index(0, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("Ann"));
    QVERIFY(!(list.model()->index(0, 0).flags() & Qt::ItemIsEditable));

    QSignalSpy clicked(&list, &tk::ListView::ItemClick);
    list.resize(400, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // The place of a cell is known in the coordinates of the viewport, so the click goes to the
    // viewport and not to the list.
    const QRect cell = list.visualRect(list.model()->index(0, 1));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(clicked.size(), 1);
    // The signal carries the row. The click was on column 1, so a mix-up of row and column would
    // give 1 here.
    QCOMPARE(clicked[0][0].toInt(), 0);
    // selectedRows() lists only rows selected in all their columns, so a single selected cell
    // would give 0.
    QCOMPARE(list.selectionModel()->selectedRows().size(), 1); // the whole row

    list.SetSource(nullptr);
    QCOMPARE(list.ItemCount(), 0);
}

// The header keeps its size hint while only the rows change, and measures again when its
// texts, its columns or its font change: it always agrees with a plain header on the model.
void TstToolkit::listHeaderSizeHintFollowsItsTexts()
{
    tk::ListView list;
    list.AddColumn(QStringLiteral("Full Name"), 2200);
    QHeaderView plain(Qt::Horizontal);
    plain.setModel(list.model());
    QHeaderView *header = list.horizontalHeader();
    auto agree = [&] {
        // The plain header is not a child of the list and does not follow its font. It needs a
        // copy before the two hints can be compared.
        plain.setFont(header->font());
        return header->sizeHint() == plain.sizeHint();
    };
    QVERIFY(agree());

    const QSize before = header->sizeHint();
    list.SetSource(std::make_shared<FixedRows>(
        std::vector<FixedRows::Row>{{QStringLiteral("KEY_1"), {QStringLiteral("Ann")}, {}}}));
    list.SetSource(nullptr);
    QCOMPARE(header->sizeHint(), before);
    QVERIFY(agree());

    list.AddColumn(QStringLiteral("Two\nlines"), 1000); // a taller header
    QVERIFY(header->sizeHint().height() > before.height());
    QVERIFY(agree());

    QFont big = list.font();
    big.setPointSizeF(big.pointSizeF() * 2);
    list.setFont(big);
    // The font is doubled but the height is only asked to grow by more than half, as margins need
    // not grow with the font. A header of 20 pixels must come out above 30.
    QVERIFY(header->sizeHint().height() > before.height() * 3 / 2);
    QVERIFY(agree());
}

void TstToolkit::twipsPerPixel_data()
{
    QTest::addColumn<double>("dpi");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<double>("tpp");
    // The quotient is rounded to the nearest whole number: 7335 / 15 is exactly 489, 7335 / 12 =
    // 611.25 gives 611, and 7335 / 10 = 733.5 gives 734.
    QTest::addColumn<int>("pixelsOf7335"); // device-independent
    QTest::newRow("96") << 96.0 << 1.0 << 15.0 << 489;
    QTest::newRow("120") << 120.0 << 1.0 << 12.0 << 611;
    QTest::newRow("144") << 144.0 << 1.0 << 10.0 << 734;
    // Qt scaling: the screen's own pixels are smaller than Qt's.
    QTest::newRow("120 as 96 x 1.25") << 96.0 << 1.25 << 12.0 << 489;
    // An inch has 1440 twips. Twips per pixel count the screen's own pixels, 1440 / (96 x 1.5) =
    // 10, while positions are in Qt's units and use 96 alone, so 7335 twips stay 489.
    QTest::newRow("144 as 96 x 1.5") << 96.0 << 1.5 << 10.0 << 489;
    QTest::newRow("192 as 96 x 2") << 96.0 << 2.0 << 7.5 << 489;
}

void TstToolkit::twipsPerPixel()
{
    QFETCH(double, dpi);
    QFETCH(double, ratio);
    QFETCH(double, tpp);
    QFETCH(int, pixelsOf7335);
    tk::setLogicalDpiForTesting(dpi, ratio);
    QCOMPARE(tk::twipsPerPixelX(), tpp);
    QCOMPARE(tk::twipsPerPixelY(), tpp);
    QCOMPARE(tk::twipsPerUnitX(), 1440.0 / dpi);
    QCOMPARE(tk::toPixelsX(7335), pixelsOf7335);
    QWidget w;
    tk::place(&w, 120, 240, 855, 255);
    // The exact twips have to come back, not a value worked out from the pixels. At 120 dpi a
    // width of 855 is 71.25 pixels; rounded to 71 and multiplied by 12 it would return as 852.
    QCOMPARE(tk::placeTwips(&w), QRect(120, 240, 855, 255));
    tk::setLogicalDpiForTesting(0);
}

void TstToolkit::singleInstance()
{
    // The process number keeps test runs going on at the same time from taking each other for a
    // first copy.
    const QString folder = QStringLiteral("/tmp/zorvek-single-instance-test-%1")
                               .arg(QCoreApplication::applicationPid());
    {
        // The inner block matters: all copies are destroyed at its end, which is what lets the
        // check after it find the folder free.
        tk::SingleInstance first(folder);
        QVERIFY(first.isFirst());
        QCOMPARE(first.heldName(), tk::SingleInstance::nameFor(folder));
        int asked = 0;
        first.onFrontRequest([&] { ++asked; });
        tk::SingleInstance second(folder);
        QVERIFY(!second.isFirst());
        // The second copy asks the first to the front; a copy that only connects asks nothing.
        tk::SingleInstance silent(folder);
        QVERIFY(!silent.isFirst());
        QVERIFY(second.askToFront());
        QTRY_COMPARE(asked, 1);
        // Gives a second, unwanted request time to arrive, such as one from the copy that only
        // connected.
        QTest::qWait(50);
        QCOMPARE(asked, 1);
        QVERIFY(!first.askToFront()); // the first copy has nobody to ask
        // Another folder is another program.
        tk::SingleInstance other(folder + QStringLiteral("-b"));
        QVERIFY(other.isFirst());
    }
    // Free again once the holder is gone.
    tk::SingleInstance again(folder);
    QVERIFY(again.isFirst());
}

void TstToolkit::endProgramHook()
{
    // Starts at -1 so that a hook called with 0 can be told from a hook never called.
    int ended = -1;
    tk::resetProgramEnded();
    // With a hook set, EndProgram calls it and returns, so the test survives. Without one it would
    // end the test process.
    tk::setEndProgramHook([&](int code) { ended = code; });
    QVERIFY(!tk::programEnded());
    tk::EndProgram(0);
    QCOMPARE(ended, 0);
    QVERIFY(tk::programEnded());
    // The hook refers to a local variable, so it must go before the function returns. The next
    // test also needs EndProgram to end its child for real.
    tk::setEndProgramHook({});
    tk::resetProgramEnded();
}

// EndProgram ends at once, past the exit handlers; in the sanitizer build it still looks for
// leaks first. A child that lost a block ends through it: with LeakSanitizer it fails, without
// it the status is the one given.
void TstToolkit::endProgramLooksForLeaks()
{
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // The child must not leave this block by returning, or it would run the remaining tests a
    // second time. EndProgram is its only way out.
    if (child == 0) {
        // The leak report goes to the error output. It is expected here and would only clutter the
        // output of the test run.
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDERR_FILENO);
        for (int i = 0; i < 100; ++i) {
            void *lost = std::malloc(64);
            // Makes the compiler treat the pointer as used, so it cannot drop the allocation. The
            // pointer is then overwritten or goes out of scope, and nothing frees the block.
            asm volatile("" : : "r"(lost));
        }
        tk::EndProgram(3);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
#if defined(__SANITIZE_ADDRESS__)
    // Any ending other than a normal exit with 3 is accepted, since the sanitizer chooses its own
    // status when it finds leaks.
    QVERIFY2(!(WIFEXITED(status) && WEXITSTATUS(status) == 3), "the lost blocks went unseen");
#else
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 3);
#endif
}

void TstToolkit::activateAfterAnotherWindowOnly()
{
    TestForm f;
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    QTRY_COMPARE(f.activations, 1);

    // Another window of the program was active: Activate again.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    // The count goes from 1 to 2: one for the first showing and one for the return from the other
    // window.
    QTRY_COMPARE(f.activations, 2);

    // A message box in between is not another window of the program: no Activate.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Ok,
                    &f);
    box.show();
    box.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    box.hide();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    // A call that should not come cannot be waited for, so the test allows it 50 milliseconds
    // before it checks that the count is still 2.
    QTest::qWait(50);
    QCOMPARE(f.activations, 2);
}

QTEST_MAIN(TstToolkit)
#include "tst_toolkit.moc"
