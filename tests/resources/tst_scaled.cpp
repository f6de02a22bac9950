// Pictures and pointers at the screen's scale: the size they keep in twips, the device pixel
// ratio, and that above a scale of 1 they come from the twice-as-large drawings. CTest runs
// this program with QT_SCALE_FACTOR 1, 1.5 and 2, and at 144 logical dots per inch
// (ZPB_TEST_LOGICAL_DPI), and tells each run the ratio and scale to expect.
#include "app/toolkit/pictures.h"
#include "app/toolkit/twips.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QtTest>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The pixels alone (an image read from an "@2x" file says its ratio is 2).
QImage pixels(QImage image)
{
    image.setDevicePixelRatio(1);
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage pixels(const QString &path)
{
    return pixels(QImage(path));
}

QImage pixels(const QPixmap &pixmap)
{
    return pixels(pixmap.toImage());
}

int scaled(int pixels, double scale)
{
    return static_cast<int>(std::lround(pixels * scale));
}

} // namespace

class TstScaled : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { tk::setLogicalDpiForTesting(0); }
    void picture_data();
    void picture();
    void pointer_data();
    void pointer();
    void missing();

private:
    double m_dpr = 1;
    double m_scale = 1;
};

void TstScaled::initTestCase()
{
    // The ratio and the scale the screen setting this run was started with must give.
    bool dprGiven = false, scaleGiven = false;
    m_dpr = qEnvironmentVariable("ZPB_TEST_EXPECT_DPR").toDouble(&dprGiven);
    m_scale = qEnvironmentVariable("ZPB_TEST_EXPECT_SCALE").toDouble(&scaleGiven);
    QVERIFY2(dprGiven && scaleGiven,
             "run by CTest, which sets ZPB_TEST_EXPECT_DPR and ZPB_TEST_EXPECT_SCALE");
    const int dpi = qEnvironmentVariableIntValue("ZPB_TEST_LOGICAL_DPI");
    if (dpi > 0)
        tk::setLogicalDpiForTesting(dpi);
    QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), m_dpr);
    QCOMPARE(tk::pictureScale(), m_scale);
    qInfo("device pixel ratio %g, picture scale %g", m_dpr, m_scale);
}

void TstScaled::picture_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("open book") << u":/pictures/open-book.png"_s;
    QTest::newRow("close button") << u":/pictures/close-button.png"_s;
}

void TstScaled::picture()
{
    QFETCH(QString, path);
    const QImage base = pixels(path);
    const QPixmap shown = tk::loadPicture(path);
    QCOMPARE(shown.size(), QSize(scaled(base.width(), m_scale), scaled(base.height(), m_scale)));
    QCOMPARE(shown.devicePixelRatio(), m_dpr);
    // In device-independent pixels it keeps its size in twips.
    const QSizeF logical = shown.deviceIndependentSize();
    QVERIFY(std::abs(logical.width() * tk::twipsPerUnitX() - base.width() * 15.0) <= 15.0);
    if (m_scale == 1)
        QCOMPARE(pixels(shown), base);
    else if (m_scale == 2)
        QCOMPARE(pixels(shown), pixels(tk::doubleSizeName(path)));
    else // between: from the larger drawing, not from the picture's own doubled pixels
        QVERIFY(pixels(shown) !=
                pixels(path).scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

void TstScaled::pointer_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QPoint>("hotSpot");
    QTest::newRow("hand") << u":/cursors/hand.png"_s << QPoint(12, 1);
    QTest::newRow("ibeam pen") << u":/cursors/ibeam-pen.png"_s << QPoint(5, 9);
    QTest::newRow("grab") << u":/cursors/grab.png"_s << QPoint(7, 7);
}

void TstScaled::pointer()
{
    QFETCH(QString, path);
    QFETCH(QPoint, hotSpot);
    const QCursor cursor = tk::loadPointer(path, hotSpot.x(), hotSpot.y(), Qt::ArrowCursor);
    const QPixmap image = cursor.pixmap();
    // The window system shows the image in device pixels, the hot spot on the same point of
    // the drawing.
    QCOMPARE(image.size(), QSize(scaled(32, m_scale), scaled(32, m_scale)));
    QCOMPARE(cursor.hotSpot(), QPoint(scaled(hotSpot.x(), m_scale), scaled(hotSpot.y(), m_scale)));
    QCOMPARE(qAlpha(pixels(image).pixel(cursor.hotSpot())), 255);
    if (m_scale == 2)
        QCOMPARE(pixels(image), pixels(tk::doubleSizeName(path)));
}

void TstScaled::missing()
{
    QVERIFY(tk::loadPicture(u":/pictures/none.png"_s).isNull());
    QCOMPARE(tk::loadPointer(u":/cursors/none.png"_s, 1, 1, Qt::IBeamCursor).shape(),
             Qt::IBeamCursor);
    QCOMPARE(tk::doubleSizeName(u":/a/b.png"_s), u":/a/b@2x.png"_s);
}

QTEST_MAIN(TstScaled)
#include "tst_scaled.moc"
