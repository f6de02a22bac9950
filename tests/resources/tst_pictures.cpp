// The compiled-in icons, pictures and pointers: that each one loads, its size, where it is
// transparent, its colours, and that each pointer's hot spot lies on the drawn shape.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QtTest>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Converting to one unpremultiplied format lets pixels from differently stored PNGs be compared as
// plain values. A file that fails to load stays a null image, which the callers can test for.
QImage load(const QString &path)
{
    return QImage(path).convertToFormat(QImage::Format_ARGB32);
}

bool opaque(const QImage &img, QPoint p)
{
    return qAlpha(img.pixel(p)) == 255;
}

// The 16 colours of the classic palette.
bool inClassicPalette(QRgb c)
{
    static const QRgb palette[] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                   0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                   0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    // Drops the alpha byte, as the table holds bare colours: an opaque 0xFFC0C0C0 becomes 0xC0C0C0
    // and is found.
    const QRgb rgb = c & 0xFFFFFF;
    return std::find(std::begin(palette), std::end(palette), rgb) != std::end(palette);
}

} // namespace

class TstPictures : public QObject {
    Q_OBJECT

private slots:
    void image_data();
    void image();
    void pointerHotSpot_data();
    void pointerHotSpot();
    void pointingHandTipIsTheTopmostPixel();
    void ibeamBarIsCentredOnItsHotSpot();
    void prohibitedHandIsThePlainHandWithARedSign();
    void closeButtonIsRoundAndDark();
    void bookPictureIsARaisedSquare();
};

// Each row gives a resource, its exact size, whether its four corners must be clear (otherwise
// they must be opaque), and whether its drawn pixels must keep to the 16 colours. A new picture
// needs a row here to be covered by image().
void TstPictures::image_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("transparentCorners");
    QTest::addColumn<bool>("classicPalette");

    QTest::newRow("icon 32") << u":/icons/books-32.png"_s << QSize(32, 32) << true << true;
    QTest::newRow("icon 16") << u":/icons/books-16.png"_s << QSize(16, 16) << true << true;
    QTest::newRow("open book") << u":/pictures/open-book.png"_s << QSize(24, 22) << false << true;
    QTest::newRow("close button") << u":/pictures/close-button.png"_s << QSize(21, 21) << true
                                  << false;
    QTest::newRow("hand") << u":/cursors/hand.png"_s << QSize(32, 32) << true << true;
    QTest::newRow("hand prohibited")
        << u":/cursors/hand-prohibited.png"_s << QSize(32, 32) << true << true;
    QTest::newRow("ibeam pen") << u":/cursors/ibeam-pen.png"_s << QSize(32, 32) << true << true;
    QTest::newRow("grab") << u":/cursors/grab.png"_s << QSize(32, 32) << true << true;
    // Twice the size, drawn apart.
    QTest::newRow("icon 16 @2x") << u":/icons/books-16@2x.png"_s << QSize(32, 32) << true << true;
    QTest::newRow("open book @2x")
        << u":/pictures/open-book@2x.png"_s << QSize(48, 44) << false << true;
    QTest::newRow("close button @2x")
        << u":/pictures/close-button@2x.png"_s << QSize(42, 42) << true << false;
    QTest::newRow("hand @2x") << u":/cursors/hand@2x.png"_s << QSize(64, 64) << true << true;
    QTest::newRow("hand prohibited @2x")
        << u":/cursors/hand-prohibited@2x.png"_s << QSize(64, 64) << true << true;
    QTest::newRow("ibeam pen @2x")
        << u":/cursors/ibeam-pen@2x.png"_s << QSize(64, 64) << true << true;
    QTest::newRow("grab @2x") << u":/cursors/grab@2x.png"_s << QSize(64, 64) << true << true;
}

void TstPictures::image()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(bool, transparentCorners);
    QFETCH(bool, classicPalette);

    const QImage img = load(path);
    // Must come before any pixel is read, because a null image has none.
    QVERIFY2(!img.isNull(), qPrintable(u"cannot load "_s + path));
    QCOMPARE(img.size(), size);

    const QPoint corners[] = {{0, 0},
                              {size.width() - 1, 0},
                              {0, size.height() - 1},
                              {size.width() - 1, size.height() - 1}};
    for (const QPoint c : corners)
        QCOMPARE(qAlpha(img.pixel(c)), transparentCorners ? 0 : 255);

    // Crisp pixel art: every pixel fully opaque or fully clear, and something is drawn.
    int drawn = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QRgb px = img.pixel(x, y);
            const int a = qAlpha(px);
            QVERIFY2(a == 0 || a == 255, qPrintable(u"partial alpha at %1,%2"_s.arg(x).arg(y)));
            if (a == 255) {
                ++drawn;
                // Only drawn pixels are held to the palette; the colour stored under a clear pixel
                // does not matter.
                if (classicPalette)
                    QVERIFY2(inClassicPalette(px),
                             qPrintable(u"colour outside the palette at %1,%2"_s.arg(x).arg(y)));
            }
        }
    }
    // Guards against a picture that loads but is almost empty. For 32×32 the limit is 1024 / 8 =
    // 128, so at least 129 pixels must be drawn.
    QVERIFY(drawn > img.width() * img.height() / 8);
}

// Hot spots are in the pixels of the file itself, so an "@2x" row has both coordinates doubled:
// (12, 1) becomes (24, 2). Moving a hot spot in a drawing means changing both rows.
void TstPictures::pointerHotSpot_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QPoint>("hotSpot");

    QTest::newRow("hand") << u":/cursors/hand.png"_s << QPoint(12, 1);
    QTest::newRow("hand prohibited") << u":/cursors/hand-prohibited.png"_s << QPoint(12, 1);
    QTest::newRow("ibeam pen") << u":/cursors/ibeam-pen.png"_s << QPoint(5, 9);
    QTest::newRow("grab") << u":/cursors/grab.png"_s << QPoint(7, 7);
    QTest::newRow("hand @2x") << u":/cursors/hand@2x.png"_s << QPoint(24, 2);
    QTest::newRow("hand prohibited @2x") << u":/cursors/hand-prohibited@2x.png"_s << QPoint(24, 2);
    QTest::newRow("ibeam pen @2x") << u":/cursors/ibeam-pen@2x.png"_s << QPoint(10, 18);
    QTest::newRow("grab @2x") << u":/cursors/grab@2x.png"_s << QPoint(14, 14);
}

void TstPictures::pointerHotSpot()
{
    QFETCH(QString, path);
    QFETCH(QPoint, hotSpot);
    const QImage img = load(path);
    QVERIFY(!img.isNull());
    // A hot spot on a clear pixel would make the pointer act beside its visible shape.
    QVERIFY(opaque(img, hotSpot));
}

void TstPictures::pointingHandTipIsTheTopmostPixel()
{
    for (const QString &path : {u":/cursors/hand.png"_s, u":/cursors/hand-prohibited.png"_s}) {
        const QImage img = load(path);
        int top = -1;
        // The break leaves only the inner loop; the test of top in the outer condition then ends
        // the scan, so top is the first row with an opaque pixel, or -1 for an empty image.
        for (int y = 0; y < img.height() && top < 0; ++y)
            for (int x = 0; x < img.width(); ++x)
                if (opaque(img, {x, y})) {
                    top = y;
                    break;
                }
        QCOMPARE(top, 1);
        // The finger tip is centred on the hot spot's column.
        QVERIFY(opaque(img, {11, 1}) && opaque(img, {12, 1}) && opaque(img, {13, 1}));
        // With columns 11 to 13 drawn and 10 and 14 clear, the tip is exactly three pixels wide
        // and column 12 is its middle.
        QVERIFY(!opaque(img, {10, 1}) && !opaque(img, {14, 1}));
    }
}

void TstPictures::ibeamBarIsCentredOnItsHotSpot()
{
    const QImage img = load(u":/cursors/ibeam-pen.png"_s);
    // The bar is black; its run in the hot spot's column is centred on row 9.
    int first = -1, last = -1;
    for (int y = 0; y < img.height(); ++y) {
        // A fully clear pixel may also have colour 0, so being black is not enough; it must be
        // opaque too.
        if ((img.pixel(5, y) & 0xFFFFFFu) == 0 && opaque(img, {5, y})) {
            if (first < 0)
                first = y;
            last = y;
        }
    }
    // Without this, a column with no black pixel would be judged by the -1 starting values.
    QVERIFY(first >= 0);
    QCOMPARE((first + last) / 2, 9);
    // The halved sum above rounds down, so rows 2 to 17 (sum 19) would also give 9. Comparing the
    // sum itself demands an exact centre, as with rows 2 to 16 (sum 18).
    QCOMPARE(first + last, 18);
    // A white outline on both sides keeps the bar visible on dark backgrounds.
    QCOMPARE(img.pixel(4, 9), qRgb(255, 255, 255));
    QCOMPARE(img.pixel(6, 9), qRgb(255, 255, 255));
}

// Compares the two hands pixel by pixel. Wherever they differ, the second must be pure red and the
// first must be drawn, so the sign neither changes the outline nor spills onto the clear
// background. Editing one hand therefore means editing the other.
void TstPictures::prohibitedHandIsThePlainHandWithARedSign()
{
    const QImage hand = load(u":/cursors/hand.png"_s);
    const QImage sign = load(u":/cursors/hand-prohibited.png"_s);
    const QRgb red = qRgb(255, 0, 0);
    int redOnPalm = 0;
    for (int y = 0; y < hand.height(); ++y) {
        for (int x = 0; x < hand.width(); ++x) {
            if (hand.pixel(x, y) == sign.pixel(x, y))
                continue;
            QCOMPARE(sign.pixel(x, y), red);
            QVERIFY2(opaque(hand, {x, y}), "the sign stays on the hand");
            ++redOnPalm;
        }
    }
    // Identical pictures would pass the loop without a single difference; this demands a sign of
    // at least 20 pixels.
    QVERIFY(redOnPalm >= 20);
}

void TstPictures::closeButtonIsRoundAndDark()
{
    const QImage img = load(u":/pictures/close-button.png"_s);
    int outsideDrawn = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (std::hypot(x - 10.0, y - 10.0) > 10.6 && opaque(img, {x, y}))
                ++outsideDrawn;
    QCOMPARE(outsideDrawn, 0);
    // Dark face, lighter grey cross through the centre.
    QVERIFY(qGray(img.pixel(4, 10)) < 96);
    QVERIFY(qGray(img.pixel(10, 10)) > 160);
    // These points lie on the two diagonals through the centre, where the arms of the cross run.
    QVERIFY(qGray(img.pixel(7, 7)) > 160 && qGray(img.pixel(13, 7)) > 160);
    // Straight above the centre the face must show between the arms, so an upright cross would
    // fail here.
    QVERIFY(qGray(img.pixel(10, 6)) < 96);
}

// Samples one pixel on each edge, away from the corners where light and dark edges meet, and one
// just inside the top left for the face.
void TstPictures::bookPictureIsARaisedSquare()
{
    const QImage img = load(u":/pictures/open-book.png"_s);
    // Light top and left edges, dark bottom and right edges, grey face.
    QCOMPARE(img.pixel(5, 0), qRgb(255, 255, 255));
    QCOMPARE(img.pixel(0, 5), qRgb(255, 255, 255));
    QVERIFY(qGray(img.pixel(5, img.height() - 1)) < 64);
    QVERIFY(qGray(img.pixel(img.width() - 1, 5)) < 64);
    QCOMPARE(img.pixel(1, 1), qRgb(192, 192, 192));
}

QTEST_MAIN(TstPictures)
#include "tst_pictures.moc"
