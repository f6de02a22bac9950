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
    row.texts[0] = QStringLiteral("Varnik");
    row.texts[std::size_t(box)] = value;
    windowfixture::Row other;
    other.texts[0] = QStringLiteral("Other");
    other.texts[std::size_t(box)] = value;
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

QTEST_MAIN(TstLook)
#include "tst_look.moc"
