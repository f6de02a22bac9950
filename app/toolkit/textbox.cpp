#include "app/toolkit/textbox.h"

#include "app/toolkit/controls.h"
#include "app/toolkit/kind.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

namespace tk {

namespace detail {

namespace {
bool insideWindow(Qt::FocusReason reason)
{
    // Focus that comes or goes with the whole window, or with a popup, is not the box's own.
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}
} // namespace

void FocusEvents::focusIn(TextBox *box, QFocusEvent *event)
{
    if (!insideWindow(event->reason()))
        return;
    emit box->events()->GotFocus();
    if (event->reason() == Qt::MouseFocusReason) {
        // The press that follows would move the caret and undo what GotFocus selected.
        m_mousePending = true;
        pendingStart = box->SelStart();
        pendingLength = box->SelLength();
    }
}

void FocusEvents::focusOut(TextBox *box, QFocusEvent *event)
{
    m_mousePending = false;
    if (!insideWindow(event->reason()))
        return;
    QWidget *next = QApplication::focusWidget();
    QWidget *self = box->widget();
    if (!next || next == self || next->window() != self->window() || !causesValidation(next))
        return;
    bool cancel = false;
    emit box->events()->Validate(&cancel);
    if (cancel) {
        QPointer<QWidget> keep(self);
        QTimer::singleShot(0, self, [keep] {
            if (keep)
                keep->setFocus(Qt::OtherFocusReason);
        });
    }
}

} // namespace detail

LineTextBox::LineTextBox(QWidget *parent) : QLineEdit(parent)
{
    setKindName(this, QStringLiteral("TextBox"));
    connect(this, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text == m_last)
            return;
        m_last = text;
        emit events()->Change();
    });
}

void LineTextBox::SetText(const QString &text)
{
    setText(text);
    setCursorPosition(0);
}

int LineTextBox::SelStart() const
{
    return hasSelectedText() ? selectionStart() : cursorPosition();
}

void LineTextBox::SetSelStart(int start)
{
    deselect();
    setCursorPosition(qBound(0, start, static_cast<int>(text().size())));
}

int LineTextBox::SelLength() const
{
    return hasSelectedText() ? static_cast<int>(selectedText().size()) : 0;
}

void LineTextBox::SetSelLength(int length)
{
    const int start = SelStart();
    const int n = qBound(0, length, static_cast<int>(text().size()) - start);
    if (n == 0) {
        deselect();
        setCursorPosition(start);
    } else {
        setSelection(start + n, -n); // the caret at the start
    }
}

void LineTextBox::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    m_focus.focusIn(this, event);
}

void LineTextBox::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    m_focus.focusOut(this, event);
}

void LineTextBox::mousePressEvent(QMouseEvent *event)
{
    QLineEdit::mousePressEvent(event);
    if (m_focus.takeMousePending() && m_focus.pendingLength > 0)
        setSelection(m_focus.pendingStart + m_focus.pendingLength, -m_focus.pendingLength);
}

MultiLineTextBox::MultiLineTextBox(QWidget *parent) : QPlainTextEdit(parent)
{
    setKindName(this, QStringLiteral("TextBox"));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        m_holdsSet = false;
        const QString now = documentText();
        if (now == m_last)
            return;
        m_last = now;
        updateAlignment();
        emit events()->Change();
    });
}

void MultiLineTextBox::updateAlignment()
{
    // The plain-text layout gives every line the document's one direction and alignment, and
    // takes AlignLeft as the left edge whatever the direction.
    const bool rightToLeft = documentText().isRightToLeft();
    // Left (the default) means the start of the text's own direction.
    const int chosen = alignment(this);
    const Qt::Alignment h =
        chosen == 0 && rightToLeft ? Qt::AlignRight : horizontalAlignment(chosen);
    const Qt::LayoutDirection direction = rightToLeft ? Qt::RightToLeft : Qt::LeftToRight;
    QTextOption option = document()->defaultTextOption();
    if (option.alignment() == h && option.textDirection() == direction)
        return;
    option.setAlignment(h);
    option.setTextDirection(direction);
    document()->setDefaultTextOption(option);
}

QString MultiLineTextBox::documentText() const
{
    // toPlainText() would turn no-break spaces into spaces; the raw text keeps them.
    QString raw = document()->toRawText();
    for (QChar &c : raw) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u'\n';
    }
    return raw;
}

QString MultiLineTextBox::Text() const
{
    const QString shown = documentText();
    return shown == m_setShown ? m_set : shown;
}

void MultiLineTextBox::SetText(const QString &text)
{
    // The same text again, into a document left as the last SetText made it: setPlainText
    // would build the same document and lay it out anew; only what it resets besides is done,
    // the caret back at the start without a selection and scrolled into sight.
    if (m_holdsSet && text == m_set && !document()->isUndoAvailable() &&
        !document()->isRedoAvailable()) {
        QTextCursor c = textCursor();
        if (c.position() != 0 || c.anchor() != 0) {
            c.setPosition(0);
            setTextCursor(c); // scrolls the caret into sight
        } else if (verticalScrollBar()->value() != 0 || horizontalScrollBar()->value() != 0) {
            ensureCursorVisible(); // at the top a caret at the start is in sight already
        }
        return;
    }
    m_set = text;
    setPlainText(text);
    m_setShown = documentText();
    m_last = m_setShown;
    m_holdsSet = true;
}

void MultiLineTextBox::SetLocked(bool locked)
{
    setReadOnly(locked);
    // A locked box keeps its caret and lets the user select and scroll, like an unlocked one.
    setTextInteractionFlags(locked ? (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)
                                   : Qt::TextEditorInteraction);
}

int MultiLineTextBox::SelStart() const
{
    return textCursor().selectionStart();
}

void MultiLineTextBox::SetSelStart(int start)
{
    QTextCursor c = textCursor();
    c.setPosition(qBound(0, start, document()->characterCount() - 1));
    setTextCursor(c);
}

int MultiLineTextBox::SelLength() const
{
    const QTextCursor c = textCursor();
    return c.selectionEnd() - c.selectionStart();
}

void MultiLineTextBox::SetSelLength(int length)
{
    QTextCursor c = textCursor();
    const int start = c.selectionStart();
    const int end = qBound(start, start + length, document()->characterCount() - 1);
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    setTextCursor(c);
}

QString MultiLineTextBox::SelText() const
{
    QString s = textCursor().selectedText();
    for (QChar &c : s) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u'\n';
    }
    return s;
}

void MultiLineTextBox::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    m_focus.focusIn(this, event);
}

void MultiLineTextBox::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    m_focus.focusOut(this, event);
}

} // namespace tk
