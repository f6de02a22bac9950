#include "app/toolkit/form.h"

#include "app/toolkit/accessible.h"
#include "app/toolkit/controls.h"
#include "app/toolkit/program.h"
#include "app/toolkit/twips.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace tk {

namespace {
// The window of the program that was active last (message boxes not counted).
QPointer<QWidget> g_lastActive;

// Popups, tool tips, splash screens and message boxes leave g_lastActive alone, so coming back
// from one of them does not run Activate again.
bool countsAsWindow(const QWidget *w)
{
    if (qobject_cast<const QMessageBox *>(w))
        return false;
    const Qt::WindowType type = w->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen;
}
} // namespace

int keyCodeOf(const QKeyEvent *event)
{
    // Qt numbers letters and digits by their character codes, so these pass through unchanged.
    // Keypad digits and function keys are shifted into their own ranges: keypad 5 gives 96 + 5 =
    // 101, F5 gives 112 + 4 = 116.
    const int key = event->key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return key; // 65..90
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return (event->modifiers() & Qt::KeypadModifier) ? 96 + (key - Qt::Key_0) : key;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return 112 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Backtab; both give 9, and shiftOf tells them apart.
    case Qt::Key_Backtab:
        return 9;
    case Qt::Key_Clear:
        return 12;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Shift:
        return 16;
    case Qt::Key_Control:
        return 17;
    case Qt::Key_Alt:
        return 18;
    case Qt::Key_Pause:
        return 19;
    case Qt::Key_CapsLock:
        return 20;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Space:
        return 32;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    case Qt::Key_End:
        return 35;
    case Qt::Key_Home:
        return 36;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Up:
        return 38;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_Down:
        return 40;
    case Qt::Key_Print:
        return 42;
    case Qt::Key_Insert:
        return 45;
    case Qt::Key_Delete:
        return 46;
    case Qt::Key_Asterisk:
        // A code of 0 keeps the key from KeyDown altogether, see handleKey.
        return (event->modifiers() & Qt::KeypadModifier) ? 106 : 0;
    case Qt::Key_Plus:
        return (event->modifiers() & Qt::KeypadModifier) ? 107 : 187;
    case Qt::Key_Minus:
        return (event->modifiers() & Qt::KeypadModifier) ? 109 : 189;
    case Qt::Key_Period:
        return (event->modifiers() & Qt::KeypadModifier) ? 110 : 190;
    case Qt::Key_Slash:
        return (event->modifiers() & Qt::KeypadModifier) ? 111 : 191;
    case Qt::Key_NumLock:
        return 144;
    case Qt::Key_ScrollLock:
        return 145;
    case Qt::Key_Semicolon:
        return 186;
    case Qt::Key_Equal:
        return 187;
    case Qt::Key_Comma:
        return 188;
    case Qt::Key_QuoteLeft:
        return 192;
    case Qt::Key_BracketLeft:
        return 219;
    case Qt::Key_Backslash:
        return 220;
    case Qt::Key_BracketRight:
        return 221;
    case Qt::Key_Apostrophe:
        return 222;
    default:
        return 0;
    }
}

int shiftOf(Qt::KeyboardModifiers modifiers)
{
    // The bits add up: Shift with Alt gives 1 + 4 = 5. Other modifiers, the keypad's included,
    // leave no trace.
    int shift = 0;
    if (modifiers & Qt::ShiftModifier)
        shift |= 1;
    if (modifiers & Qt::ControlModifier)
        shift |= 2;
    if (modifiers & Qt::AltModifier)
        shift |= 4;
    return shift;
}

Form::Form(QWidget *parent) : QWidget(parent, Qt::Window)
{
    installAccessibility();
    // A filter on the application sees events before their receivers do, for the controls of other
    // windows too; eventFilter has to sort out its own.
    qApp->installEventFilter(this);
}

Form::~Form()
{
    // qApp is null once the application object is gone.
    if (qApp)
        qApp->removeEventFilter(this);
}

void Form::setDefaultButton(CommandButton *button)
{
    // The old button loses its mark before the new one gets it, so two are never marked at once. A
    // null button just clears the role.
    if (m_default == button)
        return;
    if (m_default)
        m_default->setDefault(false);
    m_default = button;
    if (button)
        button->setDefault(true);
}

void Form::setCancelButton(CommandButton *button)
{
    // Qt has no mark for a cancel button; this pointer is all that handleKey looks at, and it
    // turns null when the button is deleted.
    m_cancel = button;
}

void Form::KeyDown(int &, int) {}

bool Form::handleKey(QWidget *target, QKeyEvent *event)
{
    // Returning true ends the key's journey: the control never sees it. The preview comes first,
    // so KeyDown can swallow even Enter and Esc before they click a button.
    if (m_keyPreview) {
        int code = keyCodeOf(event);
        if (code != 0) {
            // KeyDown may change the code through the reference, but only 0 has an effect: the
            // steps below read the event, not the code.
            KeyDown(code, shiftOf(event->modifiers()));
            if (code == 0) {
                event->accept();
                return true;
            }
        }
    }
    // The keypad's Enter carries the keypad modifier; without this mask it would count as a
    // modified key and click nothing.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // Alt with a character is a mnemonic. One that an enabled button has was taken as a
    // shortcut before the key got here; any other does nothing, and never types its character.
    if ((mods & Qt::AltModifier) && !(mods & Qt::ControlModifier) && !event->text().isEmpty() &&
        event->text().at(0).isPrint()) {
        event->accept();
        return true;
    }
    if (mods != Qt::NoModifier)
        return false;
    // isVisibleTo also counts a button as hidden when a container between it and the form is
    // hidden.
    const bool visibleDefault = m_default && m_default->isEnabled() && m_default->isVisibleTo(this);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto *button = qobject_cast<QPushButton *>(target); button && button->isEnabled()) {
            button->click();
            return true;
        }
        if (visibleDefault) {
            m_default->click();
            return true;
        }
        // With no button to click, the control gets Enter itself, for instance to start a new
        // line.
        return false;
    case Qt::Key_Escape:
        if (m_cancel && m_cancel->isEnabled() && m_cancel->isVisibleTo(this)) {
            m_cancel->click();
            return true;
        }
        return false;
    default:
        return false;
    }
}

bool Form::eventFilter(QObject *watched, QEvent *event)
{
    // Keys also pass through the native window object, which is no widget; this test skips it and
    // makes the cast below valid.
    if (!watched->isWidgetType())
        return false;
    auto *w = static_cast<QWidget *>(watched);
    switch (event->type()) {
    case QEvent::WindowActivate:
        // Forms are left out because the filter runs before event(): noting a form here would make
        // its own comparison with g_lastActive find no change.
        if (w->isWindow() && w != this && countsAsWindow(w) && !qobject_cast<Form *>(w))
            g_lastActive = w;
        return false;
    case QEvent::KeyPress: {
        if (w->window() != this)
            return false;
        // A key goes to the focused control first, then up through its parents while they
        // ignore it: preview it once.
        if (event == m_lastKeyEvent && m_lastKeyTarget && w != m_lastKeyTarget &&
            w->isAncestorOf(m_lastKeyTarget))
            return false;
        // The event pointer is only compared, never read through. A later event may reuse the
        // address, which is why the target is kept as well.
        m_lastKeyEvent = event;
        m_lastKeyTarget = w;
        return handleKey(w, static_cast<QKeyEvent *>(event));
    }
    default:
        return false;
    }
}

bool Form::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::WindowActivate: {
        // Must be worked out before g_lastActive is overwritten. From this form to another and
        // back it is true; after a message box g_lastActive is still this form, so it is false.
        const bool again = !m_activatedOnce || g_lastActive != this;
        g_lastActive = this;
        m_activatedOnce = true;
        const bool result = QWidget::event(event);
        if (again)
            Activate();
        return result;
    }
    case QEvent::Show: {
        const bool result = QWidget::event(event);
        const Qt::WindowFlags f = windowFlags();
        if ((f & Qt::CustomizeWindowHint) &&
            !(f & (Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)))
            setTitleOnlyFrame(this);
        checkFrame();
        // The window manager tells the frame a moment after the window is mapped.
        for (int ms : {50, 200, 1000})
            QTimer::singleShot(ms, this, &Form::checkFrame);
        if (!m_activatedOnce) {
            // A window is shown active. Where nothing activates it (no window manager), the
            // first Activate runs all the same.
            QTimer::singleShot(0, this, [this] {
                // Checked again because the form may have been hidden or activated before the
                // timer fired.
                if (!m_activatedOnce && isVisible())
                    activateWindow();
            });
            QTimer::singleShot(300, this, [this] {
                if (m_activatedOnce || !isVisible())
                    return;
                // Set before Activate, with g_lastActive, so that a late WindowActivate does not
                // run it a second time.
                m_activatedOnce = true;
                g_lastActive = this;
                Activate();
            });
        }
        return result;
    }
    case QEvent::Move:
    case QEvent::Resize: {
        const bool result = QWidget::event(event);
        checkFrame();
        return result;
    }
    default:
        return QWidget::event(event);
    }
}

void Form::checkFrame()
{
    // There is no native window to ask before the form is first created on screen.
    if (!isVisible() || !windowHandle())
        return;
    const QMargins m = windowHandle()->frameMargins();
    if (m == m_margins)
        return;
    // Keep the outer size that was set; the client area gives way to the frame.
    if (m_outerHeightPx < 0)
        m_outerHeightPx = height() + m_margins.top() + m_margins.bottom();
    // The old margins served to work out the outer height; the new ones must be stored before
    // resizing, since the Resize event calls checkFrame again and it stops on equal margins. A
    // client height of 400 with a new frame of 30 + 8 becomes 362.
    m_margins = m;
    applyOuterSize();
    FrameKnown();
}

void Form::applyOuterSize()
{
    // Only the outer height is ever set: the width stays the client's.
    const int w = width();
    const int h =
        m_outerHeightPx >= 0 ? m_outerHeightPx - m_margins.top() - m_margins.bottom() : height();
    // At least one pixel remains even when the frame is taller than the outer height.
    setFixedSize(std::max(w, 1), std::max(h, 1));
}

void Form::SetClientSize(double widthTwips, double heightTwips)
{
    // Drops any outer height set earlier; the next change of the frame starts from this client
    // height.
    m_outerHeightPx = -1;
    setFixedSize(toPixelsX(widthTwips), toPixelsY(heightTwips));
}

double Form::Top() const
{
    return y() * twipsPerUnitY();
}

double Form::Width() const
{
    return (width() + m_margins.left() + m_margins.right()) * twipsPerUnitX();
}

double Form::Height() const
{
    return (height() + m_margins.top() + m_margins.bottom()) * twipsPerUnitY();
}

void Form::SetLeft(double twips)
{
    move(toPixelsX(twips), y());
}

void Form::SetTop(double twips)
{
    move(x(), toPixelsY(twips));
}

void Form::SetHeight(double twips)
{
    // Kept in pixels so that checkFrame can apply it again: 600 set before the frame is known
    // gives a client height of 600, then 562 under a frame of 38.
    m_outerHeightPx = toPixelsY(twips);
    applyOuterSize();
}

} // namespace tk
