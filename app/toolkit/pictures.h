#pragma once

#include <QCursor>
#include <QPixmap>
#include <QString>

// Pictures and pointers at the screen's scale. Each picture of the resources is drawn for 96
// dots per inch ("x.png"), and again at twice the size ("x@2x.png") for denser screens.
namespace tk {

// Device pixels per pixel of a picture drawn for 96 dots per inch: the screen's device pixel
// ratio times its logical dots per inch over 96 (1 on a plain screen, 2 with a scale factor of
// 2, 1.5 at 144 logical dots per inch).
double pictureScale();

// The picture at that scale, so that it keeps its size in twips: the picture itself at a
// scale of 1 or less; above, drawn from its twice-as-large version (scaled down smoothly
// between 1 and 2; the picture itself when there is none). Its device pixel ratio is the
// screen's. A null pixmap when the resource does not exist.
QPixmap loadPicture(const QString &resource);

// A pointer from a picture at that scale, its hot spot given in pixels of the picture drawn
// for 96 dots per inch. The pointer image is in device pixels, as the window system shows it.
// `fallback` when the resource does not exist.
QCursor loadPointer(const QString &resource, int hotX, int hotY, Qt::CursorShape fallback);

// The twice-as-large version's resource name: ":/a/b@2x.png" for ":/a/b.png".
QString doubleSizeName(const QString &resource);

} // namespace tk
