/*
 * Converts between twips and pixels through one DPI lookup, made anew at each call, so a changed
 * DPI affects later conversions but moves no control already placed. Rounding to whole pixels
 * loses twips, so the placing code keeps both rectangles as properties on the control for the
 * reading code to compare.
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
constexpr char TwipsRectProperty[] = "tkTwipsRect";
constexpr char PixelRectProperty[] = "tkPixelRect";

double logicalDpi(bool vertical)
{
    if (g_dpiOverride > 0)
        return g_dpiOverride;
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 96.0;
    const double dpi = vertical ? screen->logicalDotsPerInchY() : screen->logicalDotsPerInchX();
    // A zero here would make the callers divide by zero.
    return dpi > 0 ? dpi : 96.0;
}
} // namespace

double twipsPerPixelX()
{
    return 1440.0 / logicalDpi(false);
}

double twipsPerPixelY()
{
    return 1440.0 / logicalDpi(true);
}

void setLogicalDpiForTesting(double dpi)
{
    g_dpiOverride = dpi;
}

int toPixelsX(double twips)
{
    return static_cast<int>(std::lround(twips / twipsPerPixelX()));
}

int toPixelsY(double twips)
{
    return static_cast<int>(std::lround(twips / twipsPerPixelY()));
}

void place(QWidget *control, int left, int top, int width, int height)
{
    const QRect pixels(toPixelsX(left), toPixelsY(top), toPixelsX(width), toPixelsY(height));
    control->setGeometry(pixels);
    // At 96 DPI, 100 twips become 7 pixels, which alone would read back as 105.
    control->setProperty(TwipsRectProperty, QRect(left, top, width, height));
    // The requested rectangle, not the resulting one: if size limits clamp the control, the two
    // differ and placeTwips converts the real geometry.
    control->setProperty(PixelRectProperty, pixels);
}

QRect placeTwips(const QWidget *control)
{
    const QVariant twips = control->property(TwipsRectProperty);
    if (twips.isValid() && control->property(PixelRectProperty).toRect() == control->geometry())
        return twips.toRect();
    const QRect g = control->geometry();
    return QRect(static_cast<int>(std::lround(g.x() * twipsPerPixelX())),
                 static_cast<int>(std::lround(g.y() * twipsPerPixelY())),
                 static_cast<int>(std::lround(g.width() * twipsPerPixelX())),
                 static_cast<int>(std::lround(g.height() * twipsPerPixelY())));
}

double screenWidthTwips()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a screen or override: 1024 * 15 = 15360 twips.
    return (screen ? screen->geometry().width() : 1024) * twipsPerPixelX();
}

} // namespace tk
