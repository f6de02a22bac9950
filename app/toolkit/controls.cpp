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
#include <QVariant>

#include <algorithm>

namespace tk {

namespace {
constexpr char AlignmentProperty[] = "tkAlignment";
constexpr char BackStyleProperty[] = "tkBackStyle";
constexpr char NoValidationProperty[] = "tkNoValidation";

void setRole(QWidget *control, QPalette::ColorRole role, const QColor &color)
{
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
    const QPalette::ColorRole role = colorRole(control, false);
    setRole(control, role, color);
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
        group->setFlat(style == 0);
    } else if (auto *label = qobject_cast<QLabel *>(control)) {
        label->setFrameStyle(style == 1 ? (QFrame::Panel | QFrame::Sunken) : QFrame::NoFrame);
        label->setLineWidth(1);
    } else if (auto *frame = qobject_cast<QFrame *>(control)) {
        frame->setFrameStyle(style == 1 ? (QFrame::StyledPanel | QFrame::Sunken) : QFrame::NoFrame);
    }
}

void setAlignment(QWidget *control, int alignment)
{
    Qt::Alignment h;
    switch (alignment) {
    case 0:
        h = Qt::AlignLeft;
        break;
    case 1:
        h = Qt::AlignRight;
        break;
    case 2:
        h = Qt::AlignHCenter;
        break;
    default:
        throw Error(errc::InvalidPropertyValue, QStringLiteral("Invalid property value"));
    }
    control->setProperty(AlignmentProperty, alignment);
    if (auto *label = qobject_cast<QLabel *>(control)) {
        label->setAlignment(h | Qt::AlignVCenter);
    } else if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        edit->setAlignment(h | Qt::AlignVCenter);
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(control)) {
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
    return v.isValid() ? v.toInt() : 1;
}

void setCausesValidation(QWidget *control, bool causes)
{
    control->setProperty(NoValidationProperty, !causes);
}

bool causesValidation(const QWidget *control)
{
    return !control->property(NoValidationProperty).toBool();
}

CommandButton::CommandButton(QWidget *parent) : QPushButton(parent)
{
    setKindName(this, QStringLiteral("CommandButton"));
    setAutoDefault(false);
}

bool CommandButton::Default() const
{
    if (auto *form = qobject_cast<Form *>(window()))
        return form->defaultButton() == this;
    return isDefault();
}

void CommandButton::SetDefault(bool isDefault)
{
    if (auto *form = qobject_cast<Form *>(window())) {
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
    if (auto *form = qobject_cast<Form *>(window())) {
        if (isCancel)
            form->setCancelButton(this);
        else if (form->cancelButton() == this)
            form->setCancelButton(nullptr);
    }
}

Label::Label(QWidget *parent) : QLabel(parent)
{
    setKindName(this, QStringLiteral("Label"));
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
    const int top = fm.height() / 2;
    const QPalette &pal = palette();
    if (autoFillBackground())
        p.fillRect(rect(), pal.color(QPalette::Window));
    if (!isFlat()) {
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

void ComboBox::AddItem(const QString &label)
{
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
    if (milliseconds < 0 || milliseconds > 65535)
        throw Error(errc::InvalidPropertyValue, QStringLiteral("Invalid property value"));
    m_interval = milliseconds;
    restart();
}

void Timer::restart()
{
    if (m_enabled && m_interval > 0)
        m_timer.start(m_interval);
    else
        m_timer.stop();
}

} // namespace tk
