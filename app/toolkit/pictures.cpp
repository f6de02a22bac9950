#include "app/toolkit/pictures.h"

#include "app/toolkit/twips.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace tk {

namespace {

double devicePixelRatio()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

// The picture with `scale` device pixels to each of its own pixels, as an image in device
// pixels.
QImage drawnAt(const QString &resource, double scale)
{
    QImage base(resource);
    if (base.isNull())
        return {};
    base.setDevicePixelRatio(1);
    if (scale <= 1.0)
        return base;
    // At 1.5 a 16 by 16 picture becomes 24 by 24.
    const QSize size(static_cast<int>(std::lround(base.width() * scale)),
                     static_cast<int>(std::lround(base.height() * scale)));
    QImage large(doubleSizeName(resource));
    if (large.isNull()) // no larger drawing: the picture's own pixels, hard-edged
        return base.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // Qt can give an image loaded from an "@2x" name a ratio of 2; back to 1, it counts plain
    // device pixels.
    large.setDevicePixelRatio(1);
    if (large.size() == size)
        return large;
    return large.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

double pictureScale()
{
    // Device pixels per twip, against 15 twips to a pixel of the picture's own.
    return 15.0 / twipsPerPixelX();
}

QString doubleSizeName(const QString &resource)
{
    const qsizetype dot = resource.lastIndexOf(u'.');
    // A dot before the last slash belongs to a folder: ":/a.b/c" becomes ":/a.b/c@2x".
    if (dot <= resource.lastIndexOf(u'/'))
        return resource + QStringLiteral("@2x");
    return resource.left(dot) + QStringLiteral("@2x") + resource.mid(dot);
}

QPixmap loadPicture(const QString &resource)
{
    QImage image = drawnAt(resource, pictureScale());
    if (image.isNull())
        return {};
    image.setDevicePixelRatio(devicePixelRatio());
    return QPixmap::fromImage(image);
}

QCursor loadPointer(const QString &resource, int hotX, int hotY, Qt::CursorShape fallback)
{
    const double scale = pictureScale();
    const QImage image = drawnAt(resource, scale);
    if (image.isNull())
        return QCursor(fallback);
    // The hot spot grows with the picture: 5 at a scale of 1.5 is 7.5, rounded to 8.
    return QCursor(QPixmap::fromImage(image), static_cast<int>(std::lround(hotX * scale)),
                   static_cast<int>(std::lround(hotY * scale)));
}

} // namespace tk
