#pragma once

#include "app/toolkit/controls.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

class QKeyEvent;

namespace tk {

// The key code of a key event as the windows' KeyDown handlers see it: 45 Insert, 46 Delete,
// 36 Home, 35 End, 33 Page Up, 34 Page Down, 37-40 arrows, 13 Enter, 27 Esc, 9 Tab,
// 8 Backspace, 32 Space, 48-57 digits, 65-90 letters, 112-123 F1-F12, 16/17/18 Shift/Ctrl/
// Alt; 0 for a key without a code.
int keyCodeOf(const QKeyEvent *event);
// The shift state: 1 Shift, 2 Ctrl, 4 Alt.
int shiftOf(Qt::KeyboardModifiers modifiers);

// The base of the program's windows. It gives:
// - the default and the cancel button (at most one each): Enter clicks an enabled default
//   button, from any control, a multi-line text box included (with none, the control gets the
//   key); Enter on a focused enabled button clicks that button; Esc clicks an enabled cancel
//   button;
// - key preview: KeyDown sees every key pressed in the window before the focused control;
//   setting the key code to 0 swallows the key;
// - Activate: at the first showing and whenever the window becomes active again after
//   another window of the program was (not after a message box, nor after switching from
//   another program);
// - measures in twips of the outer window, frame included.
class Form : public QWidget {
    Q_OBJECT
public:
    explicit Form(QWidget *parent = nullptr);
    ~Form() override;

    CommandButton *defaultButton() const { return m_default; }
    void setDefaultButton(CommandButton *button);
    CommandButton *cancelButton() const { return m_cancel; }
    void setCancelButton(CommandButton *button);

    bool KeyPreview() const { return m_keyPreview; }
    void SetKeyPreview(bool on) { m_keyPreview = on; }

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString &caption) { setWindowTitle(caption); }

    // Fixes the client area (twips); the user cannot resize the window.
    void SetClientSize(double widthTwips, double heightTwips);

    // Outer position and size in twips, frame included. Until the window system has told the
    // frame (before the first showing), the frame counts as none; once it is known, the outer
    // size that was set is kept and FrameKnown runs.
    double Top() const;
    double Width() const;
    double Height() const;
    void SetLeft(double twips);
    void SetTop(double twips);
    void SetHeight(double twips);

    // The frame the window system draws around the client area, in pixels.
    QMargins frameMarginsPx() const { return m_margins; }

protected:
    virtual void KeyDown(int &keyCode, int shift);
    virtual void Activate() {}
    virtual void FrameKnown() {}

    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    bool handleKey(QWidget *target, QKeyEvent *event);
    void checkFrame();
    void applyOuterSize();
    void noteActivation(QWidget *window);

    QPointer<CommandButton> m_default;
    QPointer<CommandButton> m_cancel;
    bool m_keyPreview = false;
    bool m_activatedOnce = false;
    QMargins m_margins;
    int m_outerHeightPx = -1;
    QEvent *m_lastKeyEvent = nullptr;
    QPointer<QWidget> m_lastKeyTarget;
};

} // namespace tk
