/*
 * Converts between twips and Qt's device-independent units, and places widgets by twips. Every
 * conversion goes back to the logical DPI, read afresh from the primary screen unless an override
 * is set. Placing stores the requested rectangle on the widget as dynamic properties, which
 * reading back consults before converting the geometry.
 */
#include "app/toolkit/twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include <cmath>

namespace tk {

namespace {
double g_dpiOverride = 0;
double g_ratioOverride = 0;
constexpr char TwipsRectProperty[] = "tkTwipsRect";
constexpr char PixelRectProperty[] = "tkPixelRect";

double logicalDpi(bool vertical)
{
    // One override serves both axes; zero or less means the real screen.
    if (g_dpiOverride > 0)
        return g_dpiOverride;
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 96.0;
    const double dpi = vertical ? screen->logicalDotsPerInchY() : screen->logicalDotsPerInchX();
    return dpi > 0 ? dpi : 96.0;
}

double pixelRatio()
{
    if (g_ratioOverride > 0)
        return g_ratioOverride;
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    return ratio > 0 ? ratio : 1.0;
}
} // namespace

double twipsPerPixelX()
{
    // At 96 DPI and a device pixel ratio of 2: 15 / 2 = 7.5.
    return twipsPerUnitX() / pixelRatio();
}

double twipsPerPixelY()
{
    return twipsPerUnitY() / pixelRatio();
}

double twipsPerUnitX()
{
    return 1440.0 / logicalDpi(false);
}

double twipsPerUnitY()
{
    return 1440.0 / logicalDpi(true);
}

void setLogicalDpiForTesting(double dpi, double ratio)
{
    g_dpiOverride = dpi;
    g_ratioOverride = ratio;
}

int toPixelsX(double twips)
{
    return static_cast<int>(std::lround(twips / twipsPerUnitX()));
}

int toPixelsY(double twips)
{
    return static_cast<int>(std::lround(twips / twipsPerUnitY()));
}

void place(QWidget *control, int left, int top, int width, int height)
{
    const QRect pixels(toPixelsX(left), toPixelsY(top), toPixelsX(width), toPixelsY(height));
    control->setGeometry(pixels);
    control->setProperty(TwipsRectProperty, QRect(left, top, width, height));
    // Holds the requested pixels, not the resulting geometry: if a size limit alters them,
    // placeTwips converts instead.
    control->setProperty(PixelRectProperty, pixels);
}

QRect placeTwips(const QWidget *control)
{
    const QVariant twips = control->property(TwipsRectProperty);
    // Rounding loses twips: at 96 DPI, 100 becomes 7 units, which would convert back to 105.
    if (twips.isValid() && control->property(PixelRectProperty).toRect() == control->geometry())
        return twips.toRect();
    const QRect g = control->geometry();
    return QRect(static_cast<int>(std::lround(g.x() * twipsPerUnitX())),
                 static_cast<int>(std::lround(g.y() * twipsPerUnitY())),
                 static_cast<int>(std::lround(g.width() * twipsPerUnitX())),
                 static_cast<int>(std::lround(g.height() * twipsPerUnitY())));
}

double screenWidthTwips()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Qt gives the width in device-independent pixels, hence the per-unit factor.
    return (screen ? screen->geometry().width() : 1024) * twipsPerUnitX();
}

} // namespace tk
