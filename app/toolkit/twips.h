#pragma once

#include <QRect>

class QWidget;

// Positions and sizes in twips (1/1440 inch), converted with the screen's logical DPI:
// 15 twips per pixel at 96 DPI, 12 at 120, 10 at 144.
namespace tk {

double twipsPerPixelX();
double twipsPerPixelY();

// Test seam: pretend the screen has this logical DPI (0 goes back to the real screen).
void setLogicalDpiForTesting(double dpi);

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
