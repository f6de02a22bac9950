#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPlainTextEdit>
#include <QString>

#include <utility>

// "TextBox": a single-line box (QLineEdit) or a multi-line box with a vertical scroll bar
// (QPlainTextEdit), both behind one small interface.
namespace tk {

// The events of a text box. Change comes on every change of the text, by the user or by code
// (not when the text is set to what it already was). GotFocus comes when the box takes the
// focus inside its window. Validate comes when the box loses the focus to a control of the
// same window that causes validation; setting *cancel keeps the focus in the box.
class TextBoxEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void Change();
    void GotFocus();
    void Validate(bool *cancel);
};

class TextBox {
public:
    virtual ~TextBox() = default;

    virtual QWidget *widget() = 0;
    virtual const QWidget *widget() const = 0;
    virtual bool MultiLine() const = 0;

    virtual QString Text() const = 0;
    virtual void SetText(const QString &text) = 0;
    // Read-only for the user, still focusable and selectable.
    virtual bool Locked() const = 0;
    virtual void SetLocked(bool locked) = 0;
    virtual int SelStart() const = 0;
    virtual void SetSelStart(int start) = 0; // also empties the selection
    virtual int SelLength() const = 0;
    virtual void SetSelLength(int length) = 0; // from SelStart
    virtual QString SelText() const = 0;

    TextBoxEvents *events() { return &m_events; }

protected:
    TextBoxEvents m_events;
};

// Shared focus handling of both kinds of box.
namespace detail {
class FocusEvents {
public:
    void focusIn(TextBox *box, QFocusEvent *event);
    void focusOut(TextBox *box, QFocusEvent *event);
    // After a mouse press that brought the focus: puts back the selection GotFocus made.
    bool takeMousePending() { return std::exchange(m_mousePending, false); }
    int pendingStart = 0;
    int pendingLength = 0;

private:
    bool m_mousePending = false;
};
} // namespace detail

class LineTextBox : public QLineEdit, public TextBox {
    Q_OBJECT
public:
    explicit LineTextBox(QWidget *parent = nullptr);

    QWidget *widget() override { return this; }
    const QWidget *widget() const override { return this; }
    bool MultiLine() const override { return false; }
    QString Text() const override { return text(); }
    // The box shows a text wider than itself from its first character: the caret goes to
    // the start.
    void SetText(const QString &text) override;
    bool Locked() const override { return isReadOnly(); }
    void SetLocked(bool locked) override { setReadOnly(locked); }
    int SelStart() const override;
    void SetSelStart(int start) override;
    int SelLength() const override;
    // The caret stays at SelStart, so that the start of the selection is in sight.
    void SetSelLength(int length) override;
    QString SelText() const override { return selectedText(); }

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    detail::FocusEvents m_focus;
    QString m_last;
};

class MultiLineTextBox : public QPlainTextEdit, public TextBox {
    Q_OBJECT
public:
    explicit MultiLineTextBox(QWidget *parent = nullptr);

    QWidget *widget() override { return this; }
    const QWidget *widget() const override { return this; }
    bool MultiLine() const override { return true; }
    // Line breaks come back as "\n". A text set by SetText and not changed since comes back
    // exactly as it was set (a "\r\n" or a no-break space in it included).
    QString Text() const override;
    void SetText(const QString &text) override;
    bool Locked() const override { return isReadOnly(); }
    void SetLocked(bool locked) override;
    int SelStart() const override;
    void SetSelStart(int start) override;
    int SelLength() const override;
    void SetSelLength(int length) override;
    QString SelText() const override;

    // Applies tk::alignment() and the text's direction: a text read from right to left is
    // laid out so, and left-aligned (0) it starts at the right edge, as in a single-line box
    // (its first strong character decides, for the whole box). Runs at every change of the
    // text.
    void updateAlignment();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QString documentText() const;
    detail::FocusEvents m_focus;
    QString m_set;           // the text last given to SetText
    QString m_setShown;      // how the document showed it
    QString m_last;          // for Change
    bool m_holdsSet = false; // the document is as the last SetText made it
};

} // namespace tk
