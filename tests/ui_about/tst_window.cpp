// The About window: its texts, look, band background, closing, placement and dragging.

#include "app/modMain.h"
#include "app/toolkit/twips.h"
#include "ui/about/about_command.h"
#include "ui/about/frm2.h"
#include "ui/about/picture_button.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <set>

namespace {

const QColor LabelFore(192, 192, 0);

// A shown About window over a main window, closed and deleted at the end of a test.
struct Shown {
    // The parent of the window. It would delete its children itself, but ~Shown runs its body
    // before the members go, so the window is deleted first and only once.
    QWidget main;
    // A QPointer because the window deletes itself once closed: it turns null then, and tests read
    // that as the proof of deletion.
    QPointer<frm2> window;

    // With texts the window comes from about::load; without, it is a bare frm2 whose properties no
    // one has set. It is only shown, not run, so the test keeps control although the window is
    // application modal.
    explicit Shown(bool withTexts = true)
    {
        main.resize(300, 200);
        main.show();
        window = withTexts ? about::load(&main) : new frm2(&main);
        window->show();
    }
    // After a test that closed the window the pointer is null, and deleting null does nothing.
    ~Shown() { delete window.data(); }
    // False when the window does not appear in time, so callers wrap it in QVERIFY before they
    // grab pixels or send mouse events.
    bool exposed() { return QTest::qWaitForWindowExposed(window.data()); }
};

// Uses the whole screen, not the part free of panels, and rounds halves down: a 673 x 337 window
// on a 1024 x 768 screen goes to (175, 215).
QPoint screenCentreFor(const QWidget *window)
{
    const QRect area = window->screen()->geometry();
    return QPoint(area.x() + (area.width() - window->width()) / 2,
                  area.y() + (area.height() - window->height()) / 2);
}

// Mouse events at a point of the screen, whatever the widget's place at that moment.
void moveTo(QWidget *widget, QPoint global)
{
    // Mapped anew on each call. Once a drag has moved the window by (30, 20), the same screen
    // point is another local point, and a stored local one would add the window's own movement to
    // the mouse's.
    QTest::mouseMove(widget, widget->mapFromGlobal(global));
}
void pressAt(QWidget *widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
             QPoint global)
{
    QTest::mousePress(widget, button, modifiers, widget->mapFromGlobal(global));
}
void releaseAt(QWidget *widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
               QPoint global)
{
    QTest::mouseRelease(widget, button, modifiers, widget->mapFromGlobal(global));
}

} // namespace

// Each test builds its own window. A slot ending in _data fills the table for the slot of the same
// name, which then runs once per row.
class TstWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void lines_data();
    void lines();
    void unsetPropertiesShowOnlyTheFixedParts();
    void activateWritesTheStoredTextsAgain();

    void labelsAreStyled();
    void buttonIsStyledAndTheCancelTabStop();
    void layoutInPixels_data();
    void layoutInPixels();
    void pointers();

    void bandsFromBlueToBlack();
    void bandsFollowASizeChange();

    void keysThatClose_data();
    void keysThatClose();
    void clickOnReturnClosesAndDeletes();
    void runWaitsForTheCloseAndEachShowingIsFreshAndCentred();

    void pressesThatDoNotMove_data();
    void pressesThatDoNotMove();
    void plainLeftDragOnTheTitleFollowsTheMouse();
    void dragWindowIgnoresNonPlainPresses_data();
    void dragWindowIgnoresNonPlainPresses();
};

// Runs once, before the first test, so the application info is in place before any window is
// loaded.
void TstWindow::initTestCase()
{
    modMain::SetApplicationInfo();
}

void TstWindow::init()
{
    // Every test and every data row starts with the pointer in the same corner, not where the last
    // drag left it.
    QCursor::setPos(0, 0);
}

void TstWindow::lines_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    // Names each row after its label, such as "lbl(3)", so a failure tells which line differs.
    const auto row = [](int index, const char16_t *text) {
        QTest::addRow("lbl(%d)", index) << index << QString::fromUtf16(text);
    };
    // The comparison in lines() is exact, so spelling, spaces and dots here must match the
    // window's text letter by letter.
    row(0, u"Application Name: Zorvek Phone Book");
    row(1, u"Version: 1.0.7 - Date: 2003/10/30 - 1382/08/07");
    row(2, u"Written by: Varnik Haldoran - From: Miravel, Ostrania");
    row(3, u"Phone: +1 555 0142");
    row(4, u"EMail: varnik@example.com");
    row(5, u"EMail: varnik.haldoran@example.org");
    row(6, u"EMail: vh@example.net");
    row(7, u"EMail: phonebook@example.com");
    row(8, u"Homepage: https://www.example.com/~varnik");
    row(9, u"You can download new versions in https://downloads.example.org, In FREE utilities "
           u"part");
    row(10, u"By the way, I recommend you contact me for joining my mailling list to recieve "
            u"newer versions...");
    row(11, u"IT'S FREE!");
}

void TstWindow::lines()
{
    QFETCH(int, index);
    QFETCH(QString, text);
    Shown shown;
    QVERIFY(shown.exposed());
    QCOMPARE(shown.window->lblTitle()->text(), u"About"_qs);
    QCOMPARE(shown.window->lbl(index)->text(), text);
}

// With empty values only the fixed text remains: "Version: " followed by " - Date: " gives the two
// spaces in a row expected below.
void TstWindow::unsetPropertiesShowOnlyTheFixedParts()
{
    Shown shown(false);
    QVERIFY(shown.exposed());
    QCOMPARE(shown.window->lbl(0)->text(), u"Application Name: "_qs);
    QCOMPARE(shown.window->lbl(1)->text(), u"Version:  - Date: "_qs);

    // Each property lands in its own place, whatever the others hold.
    shown.window->setApplicationDate(u"D"_qs);
    QEvent activate(QEvent::WindowActivate);
    // sendEvent calls the handler before it returns, so the labels can be compared at once, with
    // no wait for the window system to activate anything.
    QApplication::sendEvent(shown.window.data(), &activate);
    QCOMPARE(shown.window->lbl(0)->text(), u"Application Name: "_qs);
    QCOMPARE(shown.window->lbl(1)->text(), u"Version:  - Date: D"_qs);
}

void TstWindow::activateWritesTheStoredTextsAgain()
{
    Shown shown;
    QVERIFY(shown.exposed());
    shown.window->lbl(3)->setText(u"scribbled"_qs);
    shown.window->setApplicationName(u"Other"_qs);
    shown.window->setApplicationVersion(u"9"_qs);
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(shown.window.data(), &activate);
    QCOMPARE(shown.window->lbl(0)->text(), u"Application Name: Other"_qs);
    QCOMPARE(shown.window->lbl(1)->text(), u"Version: 9 - Date: 2003/10/30 - 1382/08/07"_qs);
    QCOMPARE(shown.window->lbl(3)->text(), u"Phone: +1 555 0142"_qs);
}

void TstWindow::labelsAreStyled()
{
    // Never shown: the styling has to be complete when the constructor returns.
    frm2 window;
    const int defaultSize = QApplication::font().pointSize();
    QList<QLabel *> labels{window.lblTitle()};
    for (int i = 0; i < frm2::LineCount; ++i)
        labels << window.lbl(i);
    for (QLabel *label : labels) {
        const QString name = label->objectName();
        QVERIFY2(label->font().bold(), qPrintable(name));
        QCOMPARE(label->font().family(), u"Verdana"_qs);
        // Only the title has a size of its own, 18 points; the lines keep the application's
        // default, whatever it is on this machine.
        QCOMPARE(label->font().pointSize(), label == window.lblTitle() ? 18 : defaultSize);
        const QColor fore = label == window.lbl(11) ? QColor(255, 0, 0) : LabelFore;
        QCOMPARE(label->palette().color(QPalette::WindowText), fore);
        // Tests the one flag, so the vertical alignment is left open.
        QVERIFY2(label->alignment() & Qt::AlignHCenter, qPrintable(name));
        QCOMPARE(label->frameShape(), QFrame::NoFrame);
        QVERIFY2(!label->autoFillBackground(), qPrintable(name));
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    }
}

void TstWindow::buttonIsStyledAndTheCancelTabStop()
{
    frm2 window;
    QPushButton *button = window.cmdReturn();
    QVERIFY(button->font().bold());
    QCOMPARE(button->font().family(), u"Verdana"_qs);
    QCOMPARE(button->palette().color(QPalette::Button), QColor(192, 192, 255));
    QVERIFY(button->text().isEmpty());
    QVERIFY(button->focusPolicy() & Qt::TabFocus);
    const auto *picture = qobject_cast<PictureButton *>(button);
    // Must come before picture() is called: the cast gives null if the button is of another class.
    QVERIFY(picture);
    QCOMPARE(picture->picture().size(), QSize(21, 21));
}

// The second row is the first times 1.5 with halves rounded up: width 673 gives 1009.5, so 1010;
// title height 33 gives 49.5, so 50; line step 24 gives 36 exactly.
void TstWindow::layoutInPixels_data()
{
    QTest::addColumn<double>("dpi");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("title");
    QTest::addColumn<QRect>("button");
    QTest::addColumn<QRect>("firstLine");
    QTest::addColumn<int>("lineStep");
    QTest::newRow("96") << 96.0 << QSize(673, 337) << QRect(8, 8, 657, 33) << QRect(640, 16, 17, 17)
                        << QRect(8, 48, 657, 17) << 24;
    QTest::newRow("144") << 144.0 << QSize(1010, 506) << QRect(12, 12, 986, 50)
                         << QRect(960, 24, 26, 26) << QRect(12, 72, 986, 26) << 36;
}

void TstWindow::layoutInPixels()
{
    QFETCH(double, dpi);
    QFETCH(QSize, size);
    QFETCH(QRect, title);
    QFETCH(QRect, button);
    QFETCH(QRect, firstLine);
    QFETCH(int, lineStep);
    // Has to be set before the constructor runs, since the window takes its pixel sizes there.
    tk::setLogicalDpiForTesting(dpi);
    frm2 window;
    // Reset before the first QCOMPARE, which leaves the function when it fails and would let the
    // test's value reach later tests.
    tk::setLogicalDpiForTesting(0);
    QCOMPARE(window.size(), size);
    QCOMPARE(window.minimumSize(), window.maximumSize()); // not resizable
    QCOMPARE(window.lblTitle()->geometry(), title);
    QCOMPARE(window.cmdReturn()->geometry(), button);
    for (int i = 0; i < frm2::LineCount; ++i)
        QCOMPARE(window.lbl(i)->geometry(), firstLine.translated(0, lineStep * i));
    // The button lies on the title strip and above it, so it gets the clicks.
    QCOMPARE(window.childAt(button.center()), window.cmdReturn());
    QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(window.windowModality(), Qt::ApplicationModal);
}

// The window, the title and the button each carry a bitmap pointer. The hot spot is the pixel of
// the image that does the pointing, so a wrong one would make clicks land beside the hand.
void TstWindow::pointers()
{
    frm2 window;
    QCOMPARE(window.cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(window.cursor().hotSpot(), QPoint(12, 1));
    QCOMPARE(window.lblTitle()->cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(window.lblTitle()->cursor().hotSpot(), QPoint(7, 7));
    QCOMPARE(window.cmdReturn()->cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(window.cmdReturn()->cursor().hotSpot(), QPoint(12, 1));
    // Two different hand images for the background and the button.
    QVERIFY(window.cursor().pixmap().toImage() != window.cmdReturn()->cursor().pixmap().toImage());
    // The lines have no pointer of their own: they show the window's.
    for (int i = 0; i < frm2::LineCount; ++i)
        QVERIFY(!window.lbl(i)->testAttribute(Qt::WA_SetCursor));
}

void TstWindow::bandsFromBlueToBlack()
{
    Shown shown;
    QVERIFY(shown.exposed());
    // grab() renders the widget itself, so other windows on the screen cannot get into the
    // picture.
    const QImage image = shown.window->grab().toImage();
    const int width = image.width();
    const int height = image.height();
    QCOMPARE(QColor(image.pixel(0, 0)), QColor(0, 0, 255));
    QCOMPARE(QColor(image.pixel(width - 1, height - 1)), QColor(0, 0, 0));

    // The left and right margins carry no text: the bands there are the whole story.
    std::set<int> blues;
    // The highest blue there is, so the first row passes; from then on a row may equal the one
    // above or be darker, never brighter.
    int previous = 255;
    for (int y = 0; y < height; ++y) {
        const QColor left(image.pixel(0, y));
        const QColor right(image.pixel(width - 1, y));
        QCOMPARE(right, left); // across the full width
        QCOMPARE(left.red(), 0);
        QCOMPARE(left.green(), 0);
        QVERIFY2(left.blue() <= previous, qPrintable(u"row %1"_qs.arg(y)));
        previous = left.blue();
        blues.insert(left.blue());
    }
    // Possible only because the window has more rows than steps: 337 rows at 96 dpi, so some steps
    // take two rows and none is skipped.
    QCOMPARE(blues.size(), std::size_t(256)); // every step of the 256 shows
}

void TstWindow::bandsFollowASizeChange()
{
    {
        frm2 gone;
        QCOMPARE(modMain::GradientTarget, &gone); // set by its Load
    }
    QCOMPARE(modMain::GradientTarget, nullptr); // never left pointing at a deleted window

    // Any window can carry the bands; each band is 1/256 of its height.
    QWidget plain;
    // 512 rows make each of the 256 bands two rows high: rows 0 and 1 have blue 255, rows 510 and
    // 511 have 0.
    plain.resize(40, 512);
    // PaintGradient takes no argument and works on this target, so the target must be set first.
    modMain::GradientTarget = &plain;
    modMain::PaintGradient();
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));

    QImage image = plain.grab().toImage();
    for (int y = 0; y < 512; ++y)
        QCOMPARE(QColor(image.pixel(39, y)), QColor(0, 0, 255 - y / 2));

    // PaintGradient is not called again: the bands must fit the new height by themselves. At 256
    // rows each band is one row, so blue is 255 - y.
    plain.resize(40, 256);
    image = plain.grab().toImage();
    QCOMPARE(image.height(), 256);
    for (int y = 0; y < 256; ++y)
        QCOMPARE(QColor(image.pixel(20, y)), QColor(0, 0, 255 - y));
}

void TstWindow::keysThatClose_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("focusOnButton");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Esc, focus on the button") << int(Qt::Key_Escape) << true << true;
    QTest::newRow("Esc, no control focused") << int(Qt::Key_Escape) << false << true;
    QTest::newRow("Enter on the button") << int(Qt::Key_Return) << true << true;
    QTest::newRow("keypad Enter on the button") << int(Qt::Key_Enter) << true << true;
    QTest::newRow("Space on the button") << int(Qt::Key_Space) << true << true;
    // The counterexample: the button has the focus, yet this key must neither click it nor close
    // the window.
    QTest::newRow("a letter") << int(Qt::Key_A) << true << false;
}

void TstWindow::keysThatClose()
{
    QFETCH(int, key);
    QFETCH(bool, focusOnButton);
    QFETCH(bool, closes);
    Shown shown;
    QVERIFY(shown.exposed());
    // Without an active window QApplication::focusWidget() is null, and the keys below would have
    // no receiver.
    shown.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(shown.window.data()));
    QCOMPARE(QApplication::focusWidget(), shown.window->cmdReturn()); // the only focusable control
    if (!focusOnButton)
        shown.window->setFocus();
    QSignalSpy clicks(shown.window->cmdReturn(), &QPushButton::clicked);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    if (closes) {
        QCOMPARE(clicks.size(), 1); // through the button's Click, not around it
        // The window is deleted from the event loop, some time after the key is handled, hence the
        // retrying check.
        QTRY_VERIFY(shown.window.isNull());
    } else {
        // Plain event processing may leave deferred deletions waiting. Delivering them here makes
        // a wrongly requested one show up in the next check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!shown.window.isNull());
        QVERIFY(shown.window->isVisible());
        QCOMPARE(clicks.size(), 0);
    }
}

void TstWindow::clickOnReturnClosesAndDeletes()
{
    Shown shown;
    QVERIFY(shown.exposed());
    QTest::mouseClick(shown.window->cmdReturn(), Qt::LeftButton);
    QTRY_VERIFY(shown.window.isNull());
}

void TstWindow::runWaitsForTheCloseAndEachShowingIsFreshAndCentred()
{
    QWidget main;
    main.resize(300, 200);
    main.show();
    main.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&main));

    // What the timer callback notes down. Position and text are copies because the window no
    // longer exists when they are compared; the QPointer shows that it is gone.
    struct Seen {
        QPointer<frm2> window;
        QPoint shownAt;
        QString name;
    };
    std::vector<Seen> seen;
    // While run waits, look at the window, move it away, then close it with Esc.
    const auto inspectAndClose = [&] {
        // run creates the window itself and does not hand it out, so it is found as the active
        // modal one.
        auto *window = qobject_cast<frm2 *>(QApplication::activeModalWidget());
        QVERIFY(window);
        seen.push_back({window, window->pos(), window->lbl(0)->text()});
        QVERIFY(window->isModal());
        window->move(5, 7); // as a drag would
        QTest::keyClick(window, Qt::Key_Escape);
    };
    for (int showing = 0; showing < 2; ++showing) {
        // Queued before run, which blocks until the window closes; the timer then fires inside
        // run's own event loop.
        QTimer::singleShot(0, &main, inspectAndClose);
        about::run(&main);
        // Back from the modal wait: the window is gone already.
        QCOMPARE(seen.size(), std::size_t(showing + 1));
        QVERIFY(seen.back().window.isNull());
        QVERIFY(main.findChildren<frm2 *>().isEmpty());
        // The main window is active again: its own Activate runs then.
        QTRY_VERIFY(main.isActiveWindow());
    }
    // The inspected windows are deleted by now. This one is never shown and only lends its size,
    // which is the same for every frm2, to the centre calculation.
    frm2 sizeOnly(&main);
    for (const Seen &s : seen) {
        // The first showing was moved to (5, 7) before it closed, so a remembered position would
        // fail here on the second.
        QCOMPARE(s.shownAt, screenCentreFor(&sizeOnly)); // centred, not where it was left
        QCOMPARE(s.name, u"Application Name: Zorvek Phone Book"_qs);
    }
}

void TstWindow::pressesThatDoNotMove_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // Rows must hold exactly the column's type. That is why this is an empty flag set and why the
    // single modifiers below are wrapped in Qt::KeyboardModifiers.
    const Qt::KeyboardModifiers none;
    QTest::newRow("title, right") << u"lblTitle"_qs << Qt::RightButton << none;
    QTest::newRow("title, middle") << u"lblTitle"_qs << Qt::MiddleButton << none;
    QTest::newRow("title, Shift+left")
        << u"lblTitle"_qs << Qt::LeftButton << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("title, Ctrl+left")
        << u"lblTitle"_qs << Qt::LeftButton << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("title, Alt+left")
        << u"lblTitle"_qs << Qt::LeftButton << Qt::KeyboardModifiers(Qt::AltModifier);
    QTest::newRow("a line, left") << u"lbl5"_qs << Qt::LeftButton << none;
    QTest::newRow("the last line, left") << u"lbl11"_qs << Qt::LeftButton << none;
    // An empty name stands for the window itself.
    QTest::newRow("background, left") << QString() << Qt::LeftButton << none;
}

void TstWindow::pressesThatDoNotMove()
{
    QFETCH(QString, target);
    QFETCH(Qt::MouseButton, button);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    Shown shown;
    QVERIFY(shown.exposed());
    QWidget *widget = target.isEmpty() ? static_cast<QWidget *>(shown.window.data())
                                       : shown.window->findChild<QWidget *>(target);
    QVERIFY(widget);
    // The background point must miss the labels, which start at x = 8 at 96 dpi, so x = 3 is in
    // the margin. (20, 5) is inside any of the labels.
    const QPoint at = widget->mapToGlobal(target.isEmpty() ? QPoint(3, 200) : QPoint(20, 5));
    const QPoint start = shown.window->pos();
    moveTo(widget, at);
    pressAt(widget, button, modifiers, at);
    // Several moves rather than one jump, up to (50, 30), so a drag that starts only after some
    // distance would be noticed too.
    for (int step = 1; step <= 5; ++step)
        moveTo(widget, at + QPoint(10 * step, 6 * step));
    releaseAt(widget, button, modifiers, at + QPoint(50, 30));
    QCOMPARE(shown.window->pos(), start);
}

void TstWindow::plainLeftDragOnTheTitleFollowsTheMouse()
{
    // No window manager here, so the window moves itself.
    Shown shown;
    QVERIFY(shown.exposed());
    QLabel *title = shown.window->lblTitle();
    const QPoint start = shown.window->pos();
    const QPoint at = title->mapToGlobal(QPoint(40, 10));
    moveTo(title, at);
    pressAt(title, Qt::LeftButton, {}, at);
    moveTo(title, at + QPoint(30, 20));
    QCOMPARE(shown.window->pos(), start + QPoint(30, 20));
    // Offsets count from the press, not from the last move: the window must be at start + (-25,
    // 45), not at the sum of both moves.
    moveTo(title, at + QPoint(-25, 45));
    QCOMPARE(shown.window->pos(), start + QPoint(-25, 45));
    releaseAt(title, Qt::LeftButton, {}, at + QPoint(-25, 45));
    QCOMPARE(shown.window->pos(), start + QPoint(-25, 45));

    // After the release the mouse no longer carries the window.
    const QPoint end = shown.window->pos();
    moveTo(title, at + QPoint(60, 60));
    QCOMPARE(shown.window->pos(), end);
}

// Both numbers are bit masks, as the rows show: buttons 1 left, 2 right, 4 middle; keys 1 Shift, 2
// Ctrl, 4 Alt. So 6 is Ctrl+Alt and 3 is left with right, which must be refused although the left
// bit is set.
void TstWindow::dragWindowIgnoresNonPlainPresses_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("shift");
    QTest::newRow("right") << 2 << 0;
    QTest::newRow("middle") << 4 << 0;
    QTest::newRow("no button") << 0 << 0;
    QTest::newRow("left with Shift") << 1 << 1;
    QTest::newRow("left with Ctrl") << 1 << 2;
    QTest::newRow("left with Alt") << 1 << 4;
    QTest::newRow("left with Ctrl+Alt") << 1 << 6;
    QTest::newRow("left and right") << 3 << 0;
}

// Calls DragWindow directly on the background, where a press alone moves nothing, so any movement
// comes from that call.
void TstWindow::dragWindowIgnoresNonPlainPresses()
{
    QFETCH(int, button);
    QFETCH(int, shift);
    Shown shown;
    QVERIFY(shown.exposed());
    QWidget *window = shown.window.data();
    const QPoint start = window->pos();
    const QPoint at = window->mapToGlobal(QPoint(100, 100));
    moveTo(window, at);
    // A real left press in every row; only the numbers passed to DragWindow vary, so they alone
    // decide.
    pressAt(window, Qt::LeftButton, {}, at);
    modMain::DragWindow(window, button, shift);
    moveTo(window, at + QPoint(50, 30));
    releaseAt(window, Qt::LeftButton, {}, at + QPoint(50, 30));
    QCOMPARE(window->pos(), start);

    // The same window follows a plain press given the same way.
    moveTo(window, at);
    pressAt(window, Qt::LeftButton, {}, at);
    // Button 1 without keys is the accepted case. Without this half, a DragWindow that did nothing
    // at all would pass every row.
    modMain::DragWindow(window, 1, 0);
    moveTo(window, at + QPoint(50, 30));
    QCOMPARE(window->pos(), start + QPoint(50, 30));
    releaseAt(window, Qt::LeftButton, {}, at + QPoint(50, 30));
}

// Creates a QApplication, which widgets need, and runs the slots in the order they are declared.
QTEST_MAIN(TstWindow)
#include "tst_window.moc"
