// What the main window shows as drawn: long values from their start, buttons and closed
// drop-down lists flat in their back colours with the pressed and focus states visible, and
// the focus marked from the first showing.
#include "fixture.h"

#include "app/modMain.h"
#include "app/toolkit/msgbox.h"
#include "common/vocabulary.h"
#include "ui/main/frm1.h"

#include <QLineEdit>
#include <QTest>

namespace Cmd = vocab::Cmd;

namespace {
const QColor LightYellow(255, 255, 204);
const QColor LightBlue(192, 192, 255);

const QString LongName =
    QStringLiteral("Sir Bartholomew Featherstonehaugh-Montgomery the Third of Longname");
const QString LongMail =
    QStringLiteral("bartholomew.featherstonehaugh@subdomain.example-company.com");

QImage shot(QWidget *w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The share of the pixels of `image` that are exactly `color`.
double share(const QImage &image, const QColor &color)
{
    qsizetype same = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            same += image.pixelColor(x, y) == color;
    return double(same) / double(image.width() * image.height());
}

// The leftmost column of `image` holding text ink (the texts are navy or blue; frames, grid
// lines and scroll bars are grey); -1 when there is none.
int firstInk(const QImage &image)
{
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() < 120 && c.green() < 120 && c.blue() > c.red() + 30)
                return x;
        }
    return -1;
}
} // namespace

class TstLook : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void longValuesShowTheirStart_data();
    void longValuesShowTheirStart();
    void flatColours();
    void pressedAndFocusShow();
    void focusMarkFromTheStart();
    void rightToLeftAtTheRight();
    void resultListFocusMark();

private:
    windowfixture::Windows m_windows;
};

void TstLook::initTestCase()
{
    QVERIFY(m_windows.isValid());
    modMain::SetApplicationInfo();
    tk::setMsgBoxHook([](const tk::MsgBoxRequest &) { return tk::Answer::No; });
    QApplication::setCursorFlashTime(0); // a caret that does not blink draws the same each time
}

void TstLook::cleanupTestCase()
{
    tk::setMsgBoxHook({});
    QApplication::setCursorFlashTime(1000);
}

// A box whose text is wider than itself shows it from the first character: the left part of
// the box is drawn as it is for the text's first words alone.
void TstLook::longValuesShowTheirStart_data()
{
    QTest::addColumn<int>("box");
    QTest::addColumn<bool>("focused"); // in edit mode, after GotFocus selected the whole text

    QTest::newRow("Full Name, shown") << 0 << false;
    QTest::newRow("EMail, shown") << 2 << false;
    QTest::newRow("Full Name, focused in edit mode") << 0 << true;
}

void TstLook::longValuesShowTheirStart()
{
    QFETCH(int, box);
    QFETCH(bool, focused);
    const QString value = box == 0 ? LongName : LongMail;
    windowfixture::Row row;
    row.setText(0, QStringLiteral("Varnik"));
    row.setText(box, value);
    windowfixture::Row other;
    other.setText(0, QStringLiteral("Other"));
    other.setText(box, value);
    auto f = m_windows.shown({row, other});
    f->cmd[Cmd::Next]->click(); // the second record, which may be edited
    auto *edit = qobject_cast<QLineEdit *>(f->txt[std::size_t(box)]->widget());
    QVERIFY(edit);
    QVERIFY(edit->fontMetrics().horizontalAdvance(value) > edit->width());
    if (focused) {
        f->cmd[Cmd::Edit]->click();
        QTRY_VERIFY(f->txt[0]->widget()->hasFocus());
        QCOMPARE(f->txt[0]->SelLength(), int(value.size()));
    }
    const QImage whole = shot(edit);

    // The same box holding only the first words, selected the same way.
    const QString start = value.left(12);
    f->txt[std::size_t(box)]->SetText(start);
    if (focused) {
        f->txt[0]->SetSelStart(0);
        f->txt[0]->SetSelLength(int(start.size()));
    }
    const QImage first = shot(edit);
    const int width = edit->fontMetrics().horizontalAdvance(start);
    const QRect part(0, 0, std::min(width, edit->width()), edit->height());
    QCOMPARE(whole.copy(part), first.copy(part));
}

// Buttons are drawn flat in R192 G192 B255, closed drop-down lists in R255 G255 B204: no
// gradient, so most of their pixels are exactly that colour.
void TstLook::flatColours()
{
    auto f = m_windows.shown(testbook::people(3));
    f->cmd[Cmd::Find]->click(); // find mode shows cboFind; Stop Find is the one enabled button
    QTRY_VERIFY(f->cboFind->hasFocus());
    for (QWidget *b :
         {static_cast<QWidget *>(f->cmd[Cmd::First]), static_cast<QWidget *>(f->cmd[Cmd::Find]),
          static_cast<QWidget *>(f->cmd[Cmd::Exit])}) {
        const QImage image = shot(b);
        // Above the caption and inside the edge, every pixel is the back colour.
        QCOMPARE(share(image.copy(3, 2, image.width() - 6, 2), LightBlue), 1.0);
        QVERIFY2(share(image, LightBlue) > 0.5, qPrintable(b->objectName()));
    }
    QVERIFY(share(shot(f->cboFind), LightYellow) > 0.6);
    f->cmd[Cmd::Find]->click();
}

// Pressed, default and focused buttons, and a focused drop-down list, look different from the
// plain ones.
void TstLook::pressedAndFocusShow()
{
    auto f = m_windows.shown(testbook::people(3));
    tk::CommandButton *b = f->cmd[Cmd::First];
    const QImage plain = shot(b);
    b->setDown(true);
    const QImage pressed = shot(b);
    b->setDown(false);
    QVERIFY(pressed != plain);
    QCOMPARE(shot(b), plain);
    b->setFocus();
    QTRY_VERIFY(b->hasFocus());
    QVERIFY(shot(b) != plain);
    QVERIFY(share(shot(b), LightBlue) > 0.5); // the mark is a thin line

    f->cmd[Cmd::Find]->click();
    QTRY_VERIFY(f->cboFind->hasFocus());
    const QImage focusedCombo = shot(f->cboFind);
    f->txtFind->setFocus();
    QTRY_VERIFY(f->txtFind->hasFocus());
    QVERIFY(shot(f->cboFind) != focusedCombo);
    f->cmd[Cmd::Find]->click();
}

// At the first showing "Add New" has the focus and shows it, before any Tab.
void TstLook::focusMarkFromTheStart()
{
    auto f = m_windows.shown(testbook::people(3));
    QTRY_VERIFY(f->cmd[Cmd::AddNew]->hasFocus());
    const QImage withFocus = shot(f->cmd[Cmd::AddNew]);
    f->cmd[Cmd::Last]->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(f->cmd[Cmd::Last]->hasFocus());
    QVERIFY(shot(f->cmd[Cmd::AddNew]) != withFocus);
}

// A right-to-left text starts at the right edge of every record box and of the result list's
// cells, as a left-aligned left-to-right text starts at the left.
void TstLook::rightToLeftAtTheRight()
{
    windowfixture::Row row;
    row.setTexts({QStringLiteral("שלום Zed"), QStringLiteral("טלפון 555"),
                  QStringLiteral("דואל zed@example.com"), QStringLiteral("רחוב הרצל 12\nתל אביב"),
                  QStringLiteral("הערה\nשורה")});
    windowfixture::Row latin;
    latin.setTexts({QStringLiteral("Zed Latin"), QStringLiteral("555"), QStringLiteral("z@e.com"),
                    QStringLiteral("Main Street 12"), QStringLiteral("A note")});
    auto f = m_windows.shown({latin, row});
    for (int record = 0; record < 2; ++record) {
        if (record == 1)
            f->cmd[Cmd::Next]->click();
        for (auto *t : f->txt) {
            QWidget *w = t->widget();
            if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
                w = area->viewport();
            const QImage image = shot(w);
            const int at = firstInk(image);
            QVERIFY2(at >= 0, qPrintable(t->widget()->objectName()));
            if (record == 0)
                QVERIFY2(at < image.width() / 6, qPrintable(t->widget()->objectName()));
            else
                QVERIFY2(at > image.width() / 3, qPrintable(t->widget()->objectName()));
        }
    }
    f->cmd[Cmd::Find]->click();
    f->txtFind->SetText(QStringLiteral("Zed"));
    f->cmdFind->click();
    QCOMPARE(f->lvwData->ItemCount(), 2);
    const QImage list = shot(f->lvwData->viewport());
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            const QRect cell = f->lvwData->visualRect(f->lvwData->listModel()->index(r, c));
            const QImage image = list.copy(cell.adjusted(1, 1, -2, -2));
            const int at = firstInk(image);
            QVERIFY(at >= 0);
            if (r == 0)
                QVERIFY2(at < image.width() / 6, qPrintable(QString::number(c)));
            else
                QVERIFY2(at > image.width() / 3, qPrintable(QString::number(c)));
        }
    }
    f->cmd[Cmd::Find]->click();
}

// After Enter in the search text the list has the focus and its first row, current but not
// picked, shows the focus mark: a dotted frame in the list's text colour around the row.
void TstLook::resultListFocusMark()
{
    auto f = m_windows.shown(testbook::people(5));
    f->cmd[Cmd::Find]->click();
    f->txtFind->setFocus();
    QTRY_VERIFY(f->txtFind->hasFocus());
    f->txtFind->SetText(QStringLiteral("Person"));
    QTest::keyClick(f->txtFind, Qt::Key_Return);
    QTRY_VERIFY(f->lvwData->hasFocus());
    QCOMPARE(f->lvwData->currentIndex().row(), 0);
    const QColor blue(0, 0, 255);
    auto topLine = [&](int r) {
        const QRect cell = f->lvwData->visualRect(f->lvwData->listModel()->index(r, 0));
        return shot(f->lvwData->viewport()).copy(cell.x() + 3, cell.y() + 1, cell.width() - 6, 1);
    };
    QVERIFY(share(topLine(0), blue) >= 0.2);
    QCOMPARE(share(topLine(1), blue), 0.0);
    // It moves with the focused row, and goes with the focus.
    QTest::keyClick(f->lvwData, Qt::Key_Down);
    QCOMPARE(f->lvwData->currentIndex().row(), 1);
    QCOMPARE(share(topLine(0), blue), 0.0);
    QVERIFY(topLine(1) != topLine(2));
    const QImage marked = topLine(1);
    f->cmd[Cmd::Find]->setFocus(); // Stop Find, the one enabled button
    QTRY_VERIFY(!f->lvwData->hasFocus());
    QVERIFY(topLine(1) != marked);
    f->cmd[Cmd::Find]->click();
}

QTEST_MAIN(TstLook)
#include "tst_look.moc"
