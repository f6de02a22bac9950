#pragma once

#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

// The plain controls of the toolkit layer. Each carries its kind name (kind.h), so that a
// window can walk its controls and style them by kind.
namespace tk {

// Properties that the styling at load sets by name on a control of any kind.
void setFontBold(QWidget *control, bool bold);
void setFontName(QWidget *control, const QString &family);
void setFontSize(QWidget *control, double points);
void setForeColor(QWidget *control, const QColor &color);
void setBackColor(QWidget *control, const QColor &color);
// 0 none, 1 fixed single.
void setBorderStyle(QWidget *control, int style);
// 0 left, 1 right, 2 centre.
void setAlignment(QWidget *control, int alignment);
// Qt's horizontal alignment for an Alignment value (0 left, 1 right, 2 centre); throws on others.
Qt::Alignment horizontalAlignment(int alignment);
int alignment(const QWidget *control);
// 0 transparent, 1 opaque.
void setBackStyle(QWidget *control, int style);
int backStyle(const QWidget *control);
// Whether moving the focus to this control raises Validate on the control that loses it
// (true unless set otherwise).
void setCausesValidation(QWidget *control, bool causes);
bool causesValidation(const QWidget *control);

// "CommandButton". Graphical: its back colour is drawn. Default and Cancel are roles of the
// window: making one button the default (or cancel) button takes the role from the others.
class CommandButton : public QPushButton {
    Q_OBJECT
public:
    explicit CommandButton(QWidget *parent = nullptr);

    QString Caption() const { return text(); }
    void SetCaption(const QString &caption) { setText(caption); }

    bool Default() const;
    void SetDefault(bool isDefault);
    bool Cancel() const;
    void SetCancel(bool isCancel);

protected:
    // Flat in the back colour, with a raised edge that sinks while pressed, a darker border
    // for the default button and a dotted focus mark whenever the button has the focus.
    void paintEvent(QPaintEvent *event) override;
};

// "Label".
class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget *parent = nullptr);
    QString Caption() const { return text(); }
    void SetCaption(const QString &caption) { setText(caption); }
};

// "Frame": a container; hiding it hides its contents. Its etched border runs through the
// middle of the caption, which sits at the top left.
class Frame : public QGroupBox {
    Q_OBJECT
public:
    explicit Frame(QWidget *parent = nullptr);
    QString Caption() const { return title(); }
    void SetCaption(const QString &caption) { setTitle(caption); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// "ComboBox", list-only: only its own entries can be chosen; nothing is chosen at first.
class ComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ComboBox(QWidget *parent = nullptr);

    // "" while nothing is chosen.
    QString Text() const;
    // Chooses the entry with exactly this label; "" chooses nothing. Any other text raises
    // tk::Error (383), as a list-only drop-down takes no text of its own.
    void SetText(const QString &text);
    // Appends an entry; what was chosen stays chosen (nothing stays nothing).
    void AddItem(const QString &label);
    void Clear() { clear(); }
    int ListIndex() const { return currentIndex(); }

protected:
    // Closed: flat in the back colour, with the arrow at the right and a dotted focus mark
    // whenever the list has the focus.
    void paintEvent(QPaintEvent *event) override;
};

// "Timer": ticks on the user-interface thread every Interval ms while Enabled and Interval
// is above 0.
class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject *parent = nullptr);

    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);
    int Interval() const { return m_interval; }
    void SetInterval(int milliseconds);

signals:
    void Tick();

private:
    void restart();
    QTimer m_timer;
    bool m_enabled = true;
    int m_interval = 0;
};

} // namespace tk
