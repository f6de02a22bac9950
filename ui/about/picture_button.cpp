/*
 * Paints a push button as a filled rectangle with a picture, replacing the style's own drawing, so
 * no frame or focus mark appears.
 */
#include "ui/about/picture_button.h"

#include <QPainter>

PictureButton::PictureButton(QWidget *parent) : QPushButton(parent)
{
    setFlat(true);
}

void PictureButton::setPicture(const QPixmap &picture)
{
    m_picture = picture;
    update();
}

void PictureButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    if (m_picture.isNull())
        return;
    const QSizeF size = m_picture.deviceIndependentSize();
    // Negative when the picture is larger: 21 pixels in 17 start at -2, and the clip trims both
    // sides.
    QPointF topLeft((width() - size.width()) / 2.0, (height() - size.height()) / 2.0);
    if (isDown())
        topLeft += QPointF(1, 1);
    painter.setClipRect(rect());
    painter.drawPixmap(topLeft.toPoint(), m_picture);
}
