/*
 * Gives Qt widgets of different classes one common set of properties, and implements the toolkit's
 * button, label, frame, drop-down list and timer on top of Qt's. The free functions find out by
 * casting what a widget is and then change its palette, font or frame; state without a counterpart
 * in Qt is kept in dynamic properties, which the getters read back with a default. The button,
 * frame and drop-down list paint themselves from palette and font, so colours set through these
 * functions reach their paint events. Values out of range throw Error before anything is changed.
 */
#include "app/toolkit/controls.h"

#include "app/toolkit/error.h"
#include "app/toolkit/form.h"
#include "app/toolkit/kind.h"
#include "app/toolkit/listview.h"
#include "app/toolkit/textbox.h"

#include <QAbstractScrollArea>
#include <QFrame>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QVariant>

#include <algorithm>

namespace tk {

namespace {
// Keys of dynamic properties: the state sits on the widget itself, so any QWidget can carry it and
// it goes when the widget goes.
constexpr char AlignmentProperty[] = "tkAlignment";
constexpr char BackStyleProperty[] = "tkBackStyle";
constexpr char NoValidationProperty[] = "tkNoValidation";

void setRole(QWidget *control, QPalette::ColorRole role, const QColor &color)
{
    // Without a colour group, setColor sets the active, inactive and disabled groups alike, so a
    // disabled control shows this colour too.
    QPalette p = control->palette();
    p.setColor(role, color);
    control->setPalette(p);
}

// The palette role that holds a control's fore or back colour: text boxes, lists and
// drop-down lists draw Text on Base, buttons ButtonText on Button, the rest WindowText on
// Window.
QPalette::ColorRole colorRole(const QWidget *control, bool fore)
{
    if (qobject_cast<const QLineEdit *>(control) ||
        qobject_cast<const QAbstractScrollArea *>(control) ||
        qobject_cast<const QComboBox *>(control))
        return fore ? QPalette::Text : QPalette::Base;
    if (qobject_cast<const QPushButton *>(control))
        return fore ? QPalette::ButtonText : QPalette::Button;
    return fore ? QPalette::WindowText : QPalette::Window;
}
} // namespace

void setFontBold(QWidget *control, bool bold)
{
    // Only the weight changes in the copy; family and size stay as they were. The two setters
    // below work the same way.
    QFont f = control->font();
    f.setBold(bold);
    control->setFont(f);
}

void setFontName(QWidget *control, const QString &family)
{
    QFont f = control->font();
    f.setFamily(family);
    control->setFont(f);
}

void setFontSize(QWidget *control, double points)
{
    // Qt needs a point size above zero; fractions such as 8.25 are kept.
    if (points <= 0)
        throw Error(errc::InvalidPropertyValue, QStringLiteral("Invalid property value"));
    QFont f = control->font();
    f.setPointSizeF(points);
    control->setFont(f);
}

void setForeColor(QWidget *control, const QColor &color)
{
    setRole(control, colorRole(control, true), color);
    // A drop-down list draws its closed text as a button's.
    if (qobject_cast<QComboBox *>(control))
        setRole(control, QPalette::ButtonText, color);
}

void setBackColor(QWidget *control, const QColor &color)
{
    // A label with back style 0 only stores the colour here and stays transparent; a later
    // setBackStyle(1) makes it visible.
    const QPalette::ColorRole role = colorRole(control, false);
    setRole(control, role, color);
    // ComboBox::paintEvent fills the closed box with Button, so Base alone would not change it.
    if (qobject_cast<QComboBox *>(control))
        setRole(control, QPalette::Button, color);
    // The window-coloured controls fill their background; a label only while opaque.
    if (role == QPalette::Window && (!qobject_cast<QLabel *>(control) || backStyle(control) == 1))
        control->setAutoFillBackground(true);
}

void setBorderStyle(QWidget *control, int style)
{
    if (style != 0 && style != 1)
        throw Error(errc::InvalidPropertyValue, QStringLiteral("Invalid property value"));
    if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        edit->setFrame(style == 1);
    } else if (auto *group = qobject_cast<QGroupBox *>(control)) {
        // Flat means no border: Frame::paintEvent then skips its box and draws just the caption.
        group->setFlat(style == 0);
    } else if (auto *label = qobject_cast<QLabel *>(control)) {
        // QLabel is itself a QFrame, so it has to be tested before the general case below, which
        // would give it a styled panel instead.
        label->setFrameStyle(style == 1 ? (QFrame::Panel | QFrame::Sunken) : QFrame::NoFrame);
        label->setLineWidth(1);
    } else if (auto *frame = qobject_cast<QFrame *>(control)) {
        frame->setFrameStyle(style == 1 ? (QFrame::StyledPanel | QFrame::Sunken) : QFrame::NoFrame);
    }
}

Qt::Alignment horizontalAlignment(int alignment)
{
    // Note the order: 1 is right and 2 is centre.
    switch (alignment) {
    case 0:
        return Qt::AlignLeft;
    case 1:
        return Qt::AlignRight;
    case 2:
        return Qt::AlignHCenter;
    default:
        throw Error(errc::InvalidPropertyValue, QStringLiteral("Invalid property value"));
    }
}

void setAlignment(QWidget *control, int alignment)
{
    // Converted first, so that a bad number throws before the property is stored.
    const Qt::Alignment h = horizontalAlignment(alignment);
    control->setProperty(AlignmentProperty, alignment);
    if (auto *label = qobject_cast<QLabel *>(control)) {
        label->setAlignment(h | Qt::AlignVCenter);
    } else if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        edit->setAlignment(h | Qt::AlignVCenter);
    } else if (auto *box = qobject_cast<MultiLineTextBox *>(control)) {
        box->updateAlignment();
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(control)) {
        // The document's option is copied and put back, so its other settings, such as the wrap
        // mode, survive.
        QTextOption option = plain->document()->defaultTextOption();
        option.setAlignment(h);
        plain->document()->setDefaultTextOption(option);
    }
}

int alignment(const QWidget *control)
{
    const QVariant v = control->property(AlignmentProperty);
    return v.isValid() ? v.toInt() : 0;
}

void setBackStyle(QWidget *control, int style)
{
    if (style != 0 && style != 1)
        throw Error(errc::InvalidPropertyValue, QStringLiteral("Invalid property value"));
    control->setProperty(BackStyleProperty, style);
    control->setAutoFillBackground(style == 1);
}

int backStyle(const QWidget *control)
{
    const QVariant v = control->property(BackStyleProperty);
    // An unset property must be told apart from a stored 0, because toInt() gives 0 for both; a
    // control counts as opaque until told otherwise.
    return v.isValid() ? v.toInt() : 1;
}

void setCausesValidation(QWidget *control, bool causes)
{
    // Stored inverted: a control that never had the property reads as false in causesValidation(),
    // which makes true the default.
    control->setProperty(NoValidationProperty, !causes);
}

bool causesValidation(const QWidget *control)
{
    return !control->property(NoValidationProperty).toBool();
}

CommandButton::CommandButton(QWidget *parent) : QPushButton(parent)
{
    setKindName(this, QStringLiteral("CommandButton"));
    // Otherwise Qt could make a button in a dialog the default one merely because it has the
    // focus.
    setAutoDefault(false);
}

bool CommandButton::Default() const
{
    // Inside a Form the form keeps the one default button; elsewhere Qt's own flag answers. The
    // form is looked up at each call, so the result depends on the button's current window.
    if (auto *form = qobject_cast<Form *>(window()))
        return form->defaultButton() == this;
    return isDefault();
}

void CommandButton::SetDefault(bool isDefault)
{
    if (auto *form = qobject_cast<Form *>(window())) {
        // Clearing touches the form only if this button is the default, so SetDefault(false) on
        // one button cannot take the role from another.
        if (isDefault)
            form->setDefaultButton(this);
        else if (form->defaultButton() == this)
            form->setDefaultButton(nullptr);
        return;
    }
    setDefault(isDefault);
}

bool CommandButton::Cancel() const
{
    if (auto *form = qobject_cast<Form *>(window()))
        return form->cancelButton() == this;
    return false;
}

void CommandButton::SetCancel(bool isCancel)
{
    // Qt's push button has no cancel flag to fall back on: outside a Form the call does nothing
    // and Cancel() stays false.
    if (auto *form = qobject_cast<Form *>(window())) {
        if (isCancel)
            form->setCancelButton(this);
        else if (form->cancelButton() == this)
            form->setCancelButton(nullptr);
    }
}

namespace {
// A dotted rectangle in the text colour, one pixel wide, as the focus mark.
void drawFocusMark(QPainter &p, const QRect &r, const QColor &color)
{
    QPen pen(color, 1, Qt::DotLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A one-pixel pen makes drawRect cover one column and row more than the given size, so the
    // rectangle is shrunk to stay inside r.
    p.drawRect(r.adjusted(0, 0, -1, -1));
}
} // namespace

void CommandButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QPalette &pal = palette();
    const QColor back = pal.color(QPalette::Button);
    const QColor shadow = back.darker(170);
    // A checked button looks the same as one held down.
    const bool down = isDown() || isChecked();
    QRect r = rect();
    p.fillRect(r, back);

    // The border: one dark line, two for the default button.
    p.setPen(shadow.darker(isDefault() ? 200 : 130));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    // r shrinks past each line drawn: an 80 by 24 button leaves 78 by 22 for the edge, or 76 by 20
    // when it is the default.
    r.adjust(1, 1, -1, -1);
    if (isDefault()) {
        p.drawRect(r.adjusted(0, 0, -1, -1));
        r.adjust(1, 1, -1, -1);
    }
    // The edge: raised (light top and left, dark bottom and right), or sunk while pressed.
    const QColor topLeft = down ? shadow : back.lighter(120);
    const QColor bottomRight = down ? back : shadow;
    p.setPen(topLeft);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    // Drawn after the light pair, so the shared bottom-left and top-right corners take this
    // colour.
    p.setPen(bottomRight);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());

    option.rect = rect();
    if (down)
        option.rect.translate(1, 1);
    // The focus mark is drawn below, so the style is told of no focus and adds none of its own.
    option.state &= ~QStyle::State_HasFocus;
    style()->drawControl(QStyle::CE_PushButtonLabel, &option, &p, this);
    if (hasFocus())
        drawFocusMark(p, r.adjusted(2, 2, -2, -2).translated(down ? 1 : 0, down ? 1 : 0),
                      pal.color(QPalette::ButtonText));
}

Label::Label(QWidget *parent) : QLabel(parent)
{
    setKindName(this, QStringLiteral("Label"));
    // Markup in a caption, such as <b>, is shown as typed instead of being interpreted.
    setTextFormat(Qt::PlainText);
}

Frame::Frame(QWidget *parent) : QGroupBox(parent)
{
    setKindName(this, QStringLiteral("Frame"));
}

void Frame::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QFontMetrics fm(font());
    // The border's top line runs through the middle of the caption.
    const int top = fm.height() / 2;
    const QPalette &pal = palette();
    if (autoFillBackground())
        p.fillRect(rect(), pal.color(QPalette::Window));
    if (!isFlat()) {
        // Two lines one pixel apart give an etched look. In a frame 100 high with top at 8, the
        // dark one covers rows 8 to 98 and the light one 9 to 99, the last row.
        const QRect box(0, top, width() - 1, height() - 1 - top);
        p.setPen(pal.color(QPalette::Dark));
        p.drawRect(box.adjusted(0, 0, -1, -1));
        p.setPen(pal.color(QPalette::Light));
        p.drawRect(box.adjusted(1, 1, 0, 0));
    }
    const QString caption = title();
    if (caption.isEmpty())
        return;
    const int x = 6;
    const int w = fm.horizontalAdvance(caption) + 4;
    const QRect textRect(x, 0, std::min(w, width() - x - 2), fm.height());
    // Covers the border behind the caption, even in a frame that does not fill its background.
    p.fillRect(textRect, pal.color(QPalette::Window));
    p.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(textRect.adjusted(2, 0, 0, 0),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, caption);
}

ComboBox::ComboBox(QWidget *parent) : QComboBox(parent)
{
    setKindName(this, QStringLiteral("ComboBox"));
    setEditable(false);
    setCurrentIndex(-1);
}

void ComboBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QPalette &pal = palette();
    const QColor back = pal.color(QPalette::Button);
    const QColor border = pal.color(QPalette::Dark);
    const QRect r = rect();
    p.fillRect(r, back);
    p.setPen(border);
    p.drawRect(r.adjusted(0, 0, -1, -1));

    // The arrow part: as wide as the window system's scroll bars, darker while the list is
    // open.
    const int arrowWidth =
        std::min(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this), r.width() / 2);
    // right() is the last column inside the box, so one column stays free for the border: with a
    // width of 100 and an arrow part of 16, this spans columns 83 to 98.
    const QRect arrow(r.right() - arrowWidth, r.top() + 1, arrowWidth, r.height() - 2);
    if (option.state & QStyle::State_On)
        p.fillRect(arrow, back.darker(115));
    p.setPen(border);
    p.drawLine(arrow.topLeft(), arrow.bottomLeft());
    // A small solid triangle pointing down, in the text colour.
    const QPoint centre = arrow.center() + QPoint(1, 1);
    // An arrow part of 16 by 18 gives 4: corners 4 to each side, from 2 above the centre to 2
    // below. Subtracting half / 2 for the tip keeps the height equal to half when it is odd.
    const int half = std::max(2, std::min(arrow.width(), arrow.height()) / 4);
    const QPoint corners[3] = {centre + QPoint(-half, -half / 2), centre + QPoint(half, -half / 2),
                               centre + QPoint(0, half - half / 2)};
    p.setPen(Qt::NoPen);
    p.setBrush(
        pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawPolygon(corners, 3);

    // The elided width below, 4 less than this, matches the 3 and 1 pixels taken off the sides
    // when the text is drawn.
    const QRect text(r.left() + 2, r.top() + 2, arrow.left() - r.left() - 4, r.height() - 4);
    if (currentIndex() >= 0) {
        p.setPen(
            pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        p.setFont(font());
        p.drawText(text.adjusted(3, 0, -1, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(currentText(), Qt::ElideRight, text.width() - 4));
    }
    if (hasFocus())
        drawFocusMark(p, text, pal.color(QPalette::ButtonText));
}

void ComboBox::AddItem(const QString &label)
{
    // Qt selects the first item put into an empty list; the state is noted beforehand so that
    // adding items never makes a choice.
    const bool none = currentIndex() < 0;
    addItem(label);
    if (none)
        setCurrentIndex(-1);
}

QString ComboBox::Text() const
{
    return currentIndex() < 0 ? QString() : currentText();
}

void ComboBox::SetText(const QString &text)
{
    if (text.isEmpty()) {
        setCurrentIndex(-1);
        return;
    }
    // The text can only pick an existing item, with matching case; among equal labels the first
    // wins. A failed search leaves the selection alone.
    const int index = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        throw Error(errc::TextReadOnly, QStringLiteral("'Text' property is read-only"));
    setCurrentIndex(index);
}

Timer::Timer(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("Timer"));
    connect(&m_timer, &QTimer::timeout, this, &Timer::Tick);
}

void Timer::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    restart();
}

void Timer::SetInterval(int milliseconds)
{
    // 0 is allowed and means no ticks, even while enabled.
    if (milliseconds < 0 || milliseconds > 65535)
        throw Error(errc::InvalidPropertyValue, QStringLiteral("Invalid property value"));
    m_interval = milliseconds;
    restart();
}

void Timer::restart()
{
    // Both conditions are checked after either setter, so their order does not matter. Starting a
    // running QTimer begins its interval anew, so setting the same value again delays the next
    // tick.
    if (m_enabled && m_interval > 0)
        m_timer.start(m_interval);
    else
        m_timer.stop();
}

} // namespace tk
