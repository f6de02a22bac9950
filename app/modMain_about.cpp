#include "app/modMain.h"

#include "app/toolkit/program.h"

#include <QApplication>
#include <QColor>
#include <QCursor>
#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <QWindow>

namespace modMain {

QWidget *GradientTarget = nullptr;

namespace {

// The persistent band background of one window: the bands are rendered once into an image
// that every paint event of the window copies, so they show from the first paint on and survive
// any repaint. A change of the window's size renders the image again.
class BandBackground : public QObject {
public:
    explicit BandBackground(QWidget *window) : QObject(window), m_window(window)
    {
        setObjectName(QStringLiteral("modMain.BandBackground"));
        window->installEventFilter(this);
        render();
        window->update();
    }

    void render()
    {
        const qreal ratio = m_window->devicePixelRatioF();
        const QSize size = m_window->size();
        m_image = QImage((QSizeF(size) * ratio).toSize(), QImage::Format_RGB32);
        m_image.setDevicePixelRatio(ratio);
        m_image.fill(Qt::black);
        QPainter painter(&m_image);
        drawBands(painter, size);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Paint) {
            if (m_image.deviceIndependentSize().toSize() != m_window->size())
                render();
            QPainter painter(m_window);
            painter.drawImage(0, 0, m_image);
        }
        return false; // the window paints its own content on top
    }

private:
    // 256 bands, each 1/256 of the height and spanning the whole width: band i is
    // B = 255 - i, so pure blue lies at the top edge and black at the bottom edge.
    static void drawBands(QPainter &painter, QSize size)
    {
        const int height = size.height();
        for (int i = 0; i < 256; ++i) {
            const int top = i * height / 256;
            const int bottom = (i + 1) * height / 256;
            if (bottom > top)
                painter.fillRect(0, top, size.width(), bottom - top, QColor(0, 0, 255 - i));
        }
    }

    QWidget *m_window;
    QImage m_image;
};

// Moves a window with the mouse until the left button is released. The move starts with the
// first motion of the pointer, not with the press: a click that does not move leaves the
// window and its focus as they were (a press handed to the window manager at once would be
// a move that takes the focus away, even when it moves nothing). From that first motion on
// the window manager moves it where it can; where it refuses (no window manager) the window
// follows the pointer from here. Lives as a child of the window it moves, so it ends with the
// window at the latest.
class ManualMove : public QObject {
public:
    explicit ManualMove(QWidget *window)
        : QObject(window), m_window(window), m_anchor(QCursor::pos()), m_start(window->pos())
    {
        setObjectName(QStringLiteral("modMain.ManualMove"));
        // The press that started the move keeps the mouse events coming to this program until
        // the release; they are taken here before any widget sees them.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseMove: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (!(mouse->buttons() & Qt::LeftButton)) {
                finish(); // the button went up where we could not see it
                return false;
            }
            const QPoint offset = mouse->globalPosition().toPoint() - m_anchor;
            if (offset.isNull())
                return true;
            if (!m_manual) {
                // The window manager moves it from the press on, so that it keeps up with the
                // pointer; the press it took over ends here.
                if (tk::startMoveFrom(m_window, m_anchor)) {
                    QWidget *pressed = QApplication::widgetAt(m_anchor);
                    finish();
                    if (pressed) {
                        QMouseEvent release(QEvent::MouseButtonRelease,
                                            pressed->mapFromGlobal(mouse->globalPosition()),
                                            mouse->globalPosition(), Qt::LeftButton, Qt::NoButton,
                                            Qt::NoModifier);
                        QCoreApplication::sendEvent(pressed, &release);
                    }
                    return true;
                }
                m_manual = true;
            }
            m_window->move(m_start + offset);
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
                finish();
                return true;
            }
            return false;
        default:
            return false;
        }
    }

private:
    void finish()
    {
        setObjectName(QString()); // a new move may start before this one is deleted
        qApp->removeEventFilter(this);
        deleteLater();
    }

    QWidget *m_window;
    QPoint m_anchor;
    QPoint m_start;
    bool m_manual = false;
};

} // namespace

void PaintGradient()
{
    QWidget *window = GradientTarget;
    if (!window)
        return;
    auto *background = window->findChild<BandBackground *>(QStringLiteral("modMain.BandBackground"),
                                                           Qt::FindDirectChildrenOnly);
    if (background) {
        background->render();
        window->update();
    } else {
        new BandBackground(window);
    }
}

void DragWindow(QWidget *window, int button, int shift)
{
    if (button != 1 || shift != 0 || !window)
        return;
    window = window->window();
    // One move at a time.
    if (window->findChild<ManualMove *>(QStringLiteral("modMain.ManualMove"),
                                        Qt::FindDirectChildrenOnly))
        return;
    new ManualMove(window);
}

} // namespace modMain
