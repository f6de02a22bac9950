#pragma once

#include <QRect>

class QWidget;

// Positions and sizes in twips (1/1440 inch). A screen of 96 DPI has 15 twips per pixel, one
// of 120 DPI 12, one of 144 DPI 10, whether Qt scales its device-independent pixels to the
// screen (Xft.dpi or QT_FONT_DPI above 96, QT_SCALE_FACTOR) or draws at a larger font DPI.
namespace tk {

// The screen's twips per pixel: per pixel of the screen itself (1440 / (logical DPI x Qt's
// device pixel ratio)). Margins given in pixels are counted in these.
double twipsPerPixelX();
double twipsPerPixelY();
// Twips per device-independent pixel, the unit of Qt's widget geometry (1440 / logical DPI).
double twipsPerUnitX();
double twipsPerUnitY();

// Test seam: pretend the screen has this logical DPI (0 goes back to the real screen) and this
// device pixel ratio (0: the real screen's).
void setLogicalDpiForTesting(double dpi, double pixelRatio = 0);

// Twips to device-independent pixels, rounded.
int toPixelsX(double twips);
int toPixelsY(double twips);

// Places `control` inside its parent at a rectangle given in twips and remembers the twips,
// so that Left/Top/Width/Height read back exactly what was set.
void place(QWidget *control, int left, int top, int width, int height);
// The control's place in twips: the remembered one while the pixel geometry still matches,
// else the pixel geometry converted.
QRect placeTwips(const QWidget *control);

// The screen's size in twips.
double screenWidthTwips();

} // namespace tk
