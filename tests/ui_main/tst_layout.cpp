// The main window's layout and look after Load: places at two screen densities, styling by
// kind name, tab order, heights, lists, result columns, pointers and the flash timer.
#include "fixture.h"

#include "app/modMain.h"
#include "app/toolkit/kind.h"
#include "app/toolkit/msgbox.h"
#include "app/toolkit/program.h"
#include "app/toolkit/twips.h"
#include "common/vocabulary.h"
#include "ui/main/frm1.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

namespace Cmd = vocab::Cmd;

namespace {
const QColor Navy(0, 0, 128);
const QColor LightYellow(255, 255, 204);
const QColor LightBlue(192, 192, 255);

QWidget *byName(QWidget *window, const QString &name)
{
    // Searches all levels below the window, so a control inside a frame is found too. Null when no
    // object has the name.
    return window->findChild<QWidget *>(name);
}
} // namespace

// Every test builds its own frm1, on one shared book file. The screen density is set for the whole
// program, so a test that needs a certain one sets it before making its window, and cleanup()
// resets it.
class TstLayout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void geometry_data();
    void geometry();
    void windowPlaceAndHeights_data();
    void windowPlaceAndHeights();
    void resultListOnlyWhileItFits_data();
    void resultListOnlyWhileItFits();
    void styling();
    void stylingMatchesKindNamesExactly();
    void captionsListsAndColumns();
    void tabOrder();
    void accessibleNames();
    void flashTimer();

private:
    fixture::Window loaded();
    QTemporaryDir m_dir;
    QString m_db;
    int m_boxes = 0;
};

void TstLayout::initTestCase()
{
    // A failure in initTestCase skips all the tests, so none runs without its book file.
    QVERIFY(m_dir.isValid());
    m_db = testbook::makeBook(m_dir.filePath(QStringLiteral("database.mdb")), testbook::people(3));
    // Set once for the whole run: each frm1 made later finds this path.
    frm1::setDatabasePathForTesting(m_db);
    modMain::SetApplicationInfo();
    // The hook answers in place of a user, so that an unexpected box can't hold the run up; the
    // count makes cleanup() fail the test.
    tk::setMsgBoxHook([this](const tk::MsgBoxRequest &r) {
        ++m_boxes;
        qWarning() << "unexpected box" << r.text;
        return tk::Answer::OK;
    });
}

void TstLayout::cleanup()
{
    // Done here and not at the end of each test, since a failed comparison returns at once. It
    // also runs after each data row, so no density passes to the next.
    tk::setLogicalDpiForTesting(0);
    QCOMPARE(m_boxes, 0);
}

fixture::Window TstLayout::loaded()
{
    fixture::Window f(new frm1);
    f->Load();
    return f;
}

void TstLayout::geometry_data()
{
    QTest::addColumn<double>("dpi");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("pixels");

    struct Case {
        const char *name;
        // Places are relative to the parent: cboFind at (8, 16) counts from the corner of fraFind,
        // not of the window.
        QRect at96;
        // At 144 DPI a pixel is 10 twips instead of 15, and halves round up: the list's width of
        // 473 pixels is 7095 twips, so 709.5 and then 710.
        QRect at144;
    };
    const Case cases[] = {
        {"fraCurrentRecord", {8, 0, 161, 41}, {12, 0, 242, 62}},
        {"lblTo", {72, 16, 17, 17}, {108, 24, 26, 26}},
        {"lblRecordCount", {96, 16, 57, 17}, {144, 24, 86, 26}},
        {"fraData", {8, 48, 473, 217}, {12, 72, 710, 326}},
        {"lblCaption(4)", {8, 152, 105, 17}, {12, 228, 158, 26}},
        {"txt(0)", {128, 24, 337, 25}, {192, 36, 506, 38}},
        {"txt(3)", {128, 96, 337, 57}, {192, 144, 506, 86}},
        {"cmd(0)", {8, 272, 73, 25}, {12, 408, 110, 38}},
        {"cmd(11)", {408, 304, 73, 25}, {612, 456, 110, 38}},
        {"fraFind", {8, 336, 313, 49}, {12, 504, 470, 74}},
        {"cboFind", {8, 16, 97, 21}, {12, 24, 146, 32}},
        {"txtFind", {112, 16, 169, 25}, {168, 24, 254, 38}},
        {"cmdFind", {280, 16, 25, 25}, {420, 24, 38, 38}},
        {"fraSort", {328, 336, 153, 49}, {492, 504, 230, 74}},
        {"cboSort", {8, 16, 113, 21}, {12, 24, 170, 32}},
        {"cmdSort", {120, 16, 25, 25}, {180, 24, 38, 38}},
        {"lvwData", {8, 392, 473, 129}, {12, 588, 710, 194}},
    };
    for (const Case &c : cases) {
        QTest::addRow("96 %s", c.name) << 96.0 << QString::fromLatin1(c.name) << c.at96;
        QTest::addRow("144 %s", c.name) << 144.0 << QString::fromLatin1(c.name) << c.at144;
    }
}

void TstLayout::geometry()
{
    QFETCH(double, dpi);
    QFETCH(QString, control);
    QFETCH(QRect, pixels);
    // Must come before loaded(): the window works out its places in pixels while it is made and
    // loaded.
    tk::setLogicalDpiForTesting(dpi);
    auto f = loaded();
    QWidget *w = byName(f.get(), control);
    QVERIFY2(w, qPrintable(control));
    QCOMPARE(w->geometry(), pixels);
    // The list's 473 pixels with 8 on either side make 489. At 144 DPI the same 7335 twips are
    // 733.5 pixels, rounded to 734.
    QCOMPARE(f->width(), dpi == 96.0 ? 489 : 734);
}

void TstLayout::windowPlaceAndHeights_data()
{
    QTest::addColumn<double>("dpi");
    QTest::addColumn<double>("ratio"); // Qt's device pixel ratio
    QTest::addColumn<float>("compactTwips");
    QTest::addColumn<float>("expandedTwips");
    // In Qt's device-independent pixels; the screen's are these times the ratio.
    QTest::addColumn<int>("topPx");
    QTest::addColumn<int>("compactPx");
    QTest::addColumn<int>("expandedPx");
    // Each height is a fixed part in twips plus 25 pixels: 5895 + 25 x 15 = 6270 and 7935 + 25 x
    // 15 = 8310. Divided by 15 twips per pixel that is 418 and 554.
    QTest::newRow("96") << 96.0 << 1.0 << 6270.0f << 8310.0f << 50 << 418 << 554;
    // With 12 twips per pixel the 25 pixels shrink to 300 twips, so 5895 + 300 = 6195, and 6195 /
    // 12 = 516.25 gives 516.
    QTest::newRow("120") << 120.0 << 1.0 << 6195.0f << 8235.0f << 50 << 516 << 686;
    QTest::newRow("144") << 144.0 << 1.0 << 6145.0f << 8185.0f << 50 << 615 << 819;
    // Qt scaling a 120 or 144 DPI screen: the twips follow the screen's 12 or 10 twips per
    // pixel, the 50 pixels above and the 25 below stay the screen's pixels (40 x 1.25 = 50,
    // 33 x 1.5 = 49.5).
    QTest::newRow("120 scaled 1.25") << 96.0 << 1.25 << 6195.0f << 8235.0f << 40 << 413 << 549;
    // The twips are counted at the screen's 10 per pixel, but one of Qt's pixels is still 15
    // twips: 6145 / 15 = 409.67 gives 410.
    QTest::newRow("144 scaled 1.5") << 96.0 << 1.5 << 6145.0f << 8185.0f << 33 << 410 << 546;
}

void TstLayout::windowPlaceAndHeights()
{
    QFETCH(double, dpi);
    QFETCH(double, ratio);
    QFETCH(float, compactTwips);
    QFETCH(float, expandedTwips);
    QFETCH(int, topPx);
    QFETCH(int, compactPx);
    QFETCH(int, expandedPx);
    tk::setLogicalDpiForTesting(dpi, ratio);
    auto f = loaded();
    QCOMPARE(f->CompactHeight(), compactTwips);
    QCOMPARE(f->ExpandedHeight(), expandedTwips);
    QCOMPARE(f->y(), topPx);
    // The window stands on a whole Qt pixel, so it may miss 50 screen pixels by up to half a Qt
    // pixel. At ratio 1.5, 33 x 15 = 495 twips stand against 50 x 10 = 500, which is within 7.5.
    QVERIFY(qAbs(f->Top() - 50 * tk::twipsPerPixelY()) <= tk::twipsPerUnitY() / 2);
    // Offscreen windows have no frame: the outer height is the client height.
    QCOMPARE(f->height(), compactPx);
    QCOMPARE(f->minimumSize(), f->maximumSize()); // the user cannot resize it
    const int screen = QGuiApplication::primaryScreen()->geometry().width();
    QVERIFY(qAbs(f->x() - (screen - f->width()) / 2) <= 1);
    // The size limits equal the compact size at this point, so SetHeight has to move them too;
    // otherwise Qt would hold the window at its compact height.
    f->SetHeight(f->ExpandedHeight());
    QCOMPARE(f->height(), expandedPx);
    QCOMPARE(f->y(), topPx); // only the height changes
}

void TstLayout::resultListOnlyWhileItFits_data()
{
    QTest::addColumn<int>("clientPx");
    QTest::addColumn<bool>("shown");
    // At 96 DPI the list ends 392 + 129 = 521 pixels below the client area's top.
    QTest::newRow("the compact outer height") << 418 << false;
    // 520 and 521 lie on either side of the edge: the list must be wholly inside the client area,
    // and ending exactly at its bottom counts as inside.
    QTest::newRow("one pixel short") << 520 << false;
    QTest::newRow("just fits") << 521 << true;
    QTest::newRow("expanded") << 554 << true;
}

void TstLayout::resultListOnlyWhileItFits()
{
    QFETCH(int, clientPx);
    QFETCH(bool, shown);
    tk::setLogicalDpiForTesting(96);
    auto f = loaded();
    // isVisible() would be false for anything in a window not yet shown; isVisibleTo() tells
    // whether the list itself is hidden.
    QVERIFY(!f->lvwData->isVisibleTo(f.get())); // compact from Load on, before any showing
    f->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.get()));
    QVERIFY(!f->lvwData->isVisible());
    // The offscreen windows' thin frame takes its share of the outer height.
    const QMargins frame = f->frameMarginsPx();
    // SetHeight takes the outer height in twips. With a frame of 2 pixels above and 2 below, a
    // client height of 521 needs (521 + 4) x 15 = 7875.
    f->SetHeight((clientPx + frame.top() + frame.bottom()) * tk::twipsPerUnitY());
    QCOMPARE(f->height(), clientPx);
    QCOMPARE(f->lvwData->isVisible(), shown);
    QCOMPARE(f->lvwData->geometry(), QRect(8, 392, 473, 129)); // hidden, not moved
    // The list has to follow the height both ways, so shrinking must hide it again after it was
    // shown.
    f->SetHeight(f->CompactHeight());
    QVERIFY(!f->lvwData->isVisible());
}

void TstLayout::styling()
{
    auto f = loaded();
    QVERIFY(!tk::programEnded());
    // Bold and Verdana are expected of every control passed in; only the role and colour differ. A
    // failed comparison leaves just this lambda, so the controls after it are still checked.
    const auto check = [](QWidget *w, QPalette::ColorRole role, const QColor &color) {
        QCOMPARE(w->palette().color(role), color);
        QVERIFY(w->font().bold());
        QCOMPARE(w->font().family(), QStringLiteral("Verdana"));
    };
    for (auto *b : f->cmd)
        check(b, QPalette::Button, LightBlue);
    check(f->cmdFind, QPalette::Button, LightBlue);
    for (auto *t : f->txt) {
        check(t->widget(), QPalette::Base, LightYellow);
        check(t->widget(), QPalette::Text, Navy);
    }
    check(f->txtFind, QPalette::Base, LightYellow);
    check(f->cboSort, QPalette::Base, LightYellow);
    check(f->cboSort, QPalette::Text, Navy);
    check(f->fraData, QPalette::WindowText, Navy);
    for (auto *l : {f->lblAbsolutePosition, f->lblTo, f->lblRecordCount, f->lblCaption[2]}) {
        check(l, QPalette::WindowText, Navy);
        QCOMPARE(l->frameShape(), QFrame::NoFrame); // the design border is gone
        QVERIFY(!l->autoFillBackground());          // transparent
        QVERIFY(l->alignment() & Qt::AlignHCenter);
    }
    // The buttons keep the toolkit's text colour.
    QCOMPARE(f->cmd[Cmd::First]->palette().color(QPalette::ButtonText),
             QApplication::palette().color(QPalette::ButtonText));
    // All fonts keep their size but the list's.
    QCOMPARE(f->cmd[Cmd::First]->font().pointSizeF(), QApplication::font().pointSizeF());

    tk::ListView *l = f->lvwData;
    check(l, QPalette::Text, QColor(0, 0, 255));
    QCOMPARE(l->palette().color(QPalette::Base), LightYellow);
    QCOMPARE(l->font().pointSizeF(), 8.0);
    QVERIFY(l->showGrid());
    QVERIFY(l->horizontalHeader()->sectionsMovable());
    QVERIFY(l->horizontalHeader()->isVisibleTo(l));
    QVERIFY(!l->verticalHeader()->isVisibleTo(l));
    QCOMPARE(l->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(l->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(l->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(l->HotTracking());
    QVERIFY(!l->HideSelection());
    QVERIFY(!l->isSortingEnabled());
    QVERIFY(!l->isEnabled()); // disabled right after the styling
}

void TstLayout::stylingMatchesKindNamesExactly()
{
    fixture::Window f(new frm1);
    // The three controls are added between the constructor and Load, because Load does the styling
    // and must find their kind names already set. Their parents delete them.
    auto *wrongCase = new QLineEdit(f->fraData);
    tk::setKindName(wrongCase, QStringLiteral("textbox"));
    auto *unknown = new QLineEdit(f.get());
    tk::setKindName(unknown, QStringLiteral("Shape"));
    auto *check = new QLineEdit(f->fraFind);
    tk::setKindName(check, QStringLiteral("CheckBox"));
    // Taken before Load can change anything. One control's colours stand for all three, since they
    // are plain line edits made alike.
    const QPalette before = wrongCase->palette();
    const QFont fontBefore = wrongCase->font();
    f->Load();
    for (QLineEdit *w : {wrongCase, unknown}) {
        QCOMPARE(w->palette().color(QPalette::Base), before.color(QPalette::Base));
        QCOMPARE(w->palette().color(QPalette::Text), before.color(QPalette::Text));
        QVERIFY(w->hasFrame());
    }
    // (A control inside a frame inherits the frame's font, so the font is checked on the
    // control that lies on the window itself.)
    QCOMPARE(unknown->font().family(), fontBefore.family());
    QVERIFY(!unknown->font().bold());
    // The CheckBox row: bold, navy, Verdana, nothing else.
    QVERIFY(check->font().bold());
    QCOMPARE(check->palette().color(QPalette::Text), Navy);
    QCOMPARE(check->palette().color(QPalette::Base), before.color(QPalette::Base));
    // The timer matches no row and keeps its settings, apart from Load's interval.
    QCOMPARE(f->tmrFlashForm->Interval(), 1000);
    QVERIFY(f->tmrFlashForm->Enabled());
}

void TstLayout::captionsListsAndColumns()
{
    auto f = loaded();
    QCOMPARE(f->windowTitle(), QStringLiteral("Zorvek Phone Book"));
    // The captions stand in the order of the Cmd values and are read by index, so a new command
    // needs its caption at the same place here. An & marks the letter used with Alt.
    const QStringList captions{
        QStringLiteral("First"), QStringLiteral("Previous"), QStringLiteral("Next"),
        QStringLiteral("Last"),  QStringLiteral("Add New"),  QStringLiteral("&Edit"),
        QStringLiteral("Save"),  QStringLiteral("Delete"),   QStringLiteral("&Find"),
        QStringLiteral("S&ort"), QStringLiteral("&About"),   QStringLiteral("E&xit")};
    for (int i = 0; i < Cmd::Count; ++i)
        QCOMPARE(f->cmd[i]->Caption(), captions[i]);
    QCOMPARE(f->fraData->Caption(), QStringLiteral("Show Data"));
    QCOMPARE(f->fraFind->Caption(), QStringLiteral("Find"));
    QCOMPARE(f->fraSort->Caption(), QStringLiteral("Sort"));
    QCOMPARE(f->fraCurrentRecord->Caption(), QString());
    QCOMPARE(f->lblTo->Caption(), QStringLiteral(":"));
    QCOMPARE(f->lblCaption[3]->Caption(), QStringLiteral("Address"));
    QVERIFY(!f->txt[2]->MultiLine());
    QVERIFY(f->txt[3]->MultiLine());
    QCOMPARE(f->cmdFind->text(), QString());
    // Either both picture buttons have a picture or neither has, so the test also holds where the
    // pictures can't be loaded.
    QCOMPARE(f->cmdSort->icon().isNull(), f->cmdFind->icon().isNull());

    QStringList find;
    for (int i = 0; i < f->cboFind->count(); ++i)
        find << f->cboFind->itemText(i);
    QCOMPARE(find, (QStringList{QStringLiteral("Full Name"), QStringLiteral("Phone"),
                                QStringLiteral("EMail"), QStringLiteral("Address"),
                                QStringLiteral("Description")}));
    QCOMPARE(f->cboSort->count(), 2);
    QCOMPARE(f->cboSort->itemText(0), QStringLiteral("Data Entry"));
    QCOMPARE(f->cboSort->itemText(1), QStringLiteral("Full Name"));
    QCOMPARE(f->cboFind->Text(), QString());
    QCOMPARE(f->cboSort->Text(), QString());
    QVERIFY(!f->cboFind->isEditable());

    tk::ListView *l = f->lvwData;
    QCOMPARE(l->ColumnCount(), 3);
    QCOMPARE(l->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Full Name"));
    QCOMPARE(l->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("EMail"));
    QCOMPARE(l->columnWidth(0), 147);
    QCOMPARE(l->columnWidth(1), 147);
    QCOMPARE(l->columnWidth(2), 200);
    QCOMPARE(l->ItemCount(), 0);
    QVERIFY(f->SavedBookmark.isEmpty());
    QCOMPARE(f->Mode, frm1::ModeBrowse);
    QVERIFY(f->KeyPreview());

    const Qt::WindowFlags flags = f->windowFlags();
    QVERIFY(flags & Qt::CustomizeWindowHint);
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(!(flags & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                       Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint)));
}

void TstLayout::tabOrder()
{
    // Design state (no Load): every control visible and enabled.
    frm1 f;
    f.show();
    // Without an active window focusWidget() could be null, and reading its name below would
    // crash.
    QVERIFY(QTest::qWaitForWindowActive(&f));
    QStringList expected;
    for (int i = 0; i < Cmd::Count; ++i)
        expected << QStringLiteral("cmd(%1)").arg(i);
    expected << QStringLiteral("cboFind") << QStringLiteral("txtFind") << QStringLiteral("cmdFind")
             << QStringLiteral("cboSort") << QStringLiteral("cmdSort");
    for (int i = 0; i < vocab::TextColumnCount; ++i)
        expected << QStringLiteral("txt(%1)").arg(i);
    // Ends with cmd(0), so the last Tab must lead round to the start. The list has 12 + 5 + 5 + 1
    // + 1 = 24 names, which takes 23 Tab presses.
    expected << QStringLiteral("lvwData") << QStringLiteral("cmd(0)");

    f.cmd[Cmd::First]->setFocus();
    QStringList seen{QApplication::focusWidget()->objectName()};
    for (int i = 1; i < expected.size(); ++i) {
        // The key goes to whatever has the focus, so the chain is followed as a user would. A
        // multi-line box must pass the Tab on instead of inserting it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(seen, expected);
    // Frames and labels take no focus.
    QCOMPARE(f.fraData->focusPolicy(), Qt::NoFocus);
    QCOMPARE(f.lblCaption[0]->focusPolicy(), Qt::NoFocus);

    // Disabled and hidden controls are passed over.
    f.fraFind->hide();
    // This leaves cmd(0) as the only button in the chain, and fraFind is hidden with its three
    // controls, so one Tab leads straight to cboSort.
    for (int i = Cmd::Previous; i < Cmd::Count; ++i)
        f.cmd[i]->setEnabled(false);
    f.cmd[Cmd::First]->setFocus();
    QTest::keyClick(f.cmd[Cmd::First], Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("cboSort"));
}

void TstLayout::accessibleNames()
{
    // No Load here: the names are already set when the window has been made.
    frm1 f;
    const QStringList boxes{QStringLiteral("Full Name"), QStringLiteral("Phone"),
                            QStringLiteral("EMail"), QStringLiteral("Address"),
                            QStringLiteral("Description")};
    for (int i = 0; i < vocab::TextColumnCount; ++i)
        QCOMPARE(f.txt[i]->widget()->accessibleName(), boxes[i]);
    QCOMPARE(f.txtFind->accessibleName(), QStringLiteral("Find text"));
    QCOMPARE(f.cmdFind->accessibleName(), QStringLiteral("Find now"));
    QCOMPARE(f.cmdSort->accessibleName(), QStringLiteral("Sort now"));
    QCOMPARE(f.cboFind->accessibleName(), QStringLiteral("Find field"));
    QCOMPARE(f.cboSort->accessibleName(), QStringLiteral("Sort field"));
    QCOMPARE(f.lvwData->accessibleName(), QStringLiteral("Results"));
}

void TstLayout::flashTimer()
{
    auto f = loaded();
    QCOMPARE(f->tmrFlashForm->Interval(), 1000);
    f->show();
    // The state after show() isn't assumed; the checks are relative to it. No event loop runs
    // until the wait below, so the timer can't tick in between and each direct call flips the
    // state once.
    const bool start = tk::flashState(f.get());
    f->tmrFlashForm_Timer();
    QCOMPARE(tk::flashState(f.get()), !start);
    f->tmrFlashForm_Timer();
    QCOMPARE(tk::flashState(f.get()), start);
    // It ticks by itself, whatever the mode.
    f->Mode = frm1::ModeAdd;
    f->ApplyMode();
    // This wait runs the event loop, so the timer itself can tick; 3 seconds leave room for its
    // interval of one second.
    QTRY_VERIFY_WITH_TIMEOUT(tk::flashState(f.get()) != start, 3000);
}

QTEST_MAIN(TstLayout)
#include "tst_layout.moc"
