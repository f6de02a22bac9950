#pragma once

#include <QCursor>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

// Facilities of the program as a whole.
namespace tk {

// The folder that holds the program, symbolic links resolved, without a trailing "/"
// (except for the root folder itself).
QString programFolder();

// At most one running copy per user and per program folder. The first copy binds a Unix socket
// to a name in the abstract namespace (the user id and a hash of the folder): no file is left
// behind, and the name is free again as soon as the holder ends, also after SIGKILL. Needs no
// application object, so the check can come before anything touches the display.
// Such a name is open to every local user: a name whose holder (seen through SO_PEERCRED) is
// another user is passed over for the next one ("-1", "-2"...), so nobody else can keep this
// user's copy from starting, and only this user's copies are answered.
class SingleInstance {
public:
    // Tries to take the name for `programFolder`; see isFirst().
    explicit SingleInstance(const QString &folder = programFolder());
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // False when another copy of this user holds the name.
    bool isFirst() const { return m_first; }
    // The first name tried for the folder; the one held may carry a number after it.
    static QString nameFor(const QString &folder);
    // The name this copy holds (first copy) or found its other copy under; empty when none.
    QString heldName() const { return m_name; }

    // In a second copy: asks the running copy to come to the front. False when it could not
    // be asked.
    bool askToFront();
    // In the first copy, once the application object exists: `onFront` runs on the
    // user-interface thread each time another copy of this user asks.
    void onFrontRequest(std::function<void()> onFront);

private:
    int m_fd = -1; // the bound socket (first copy) or the connection to the first copy
    bool m_first = false;
    QString m_name;
    QPointer<QObject> m_listener;
};

// Brings the window to the front: raised above the other windows always, and also made the
// active window (through the window manager, _NET_ACTIVE_WINDOW on X11) when `activate`.
void bringToFront(QWidget *window, bool activate);

// Ends the program at once: no further handler runs. Callers return right after the call,
// which matters only while a test hook is set.
void EndProgram(int exitCode = 0);
// True once EndProgram was called (with or without a hook).
bool programEnded();
// Test seam: while set, EndProgram records the end and calls the hook instead of ending the
// process. resetProgramEnded() clears the record.
using EndProgramHook = std::function<void(int exitCode)>;
void setEndProgramHook(EndProgramHook hook);
void resetProgramEnded();

// A pointer from an image resource with its hot spot, at the screen's scale (loadPointer in
// pictures.h); `fallback` while the image is missing.
QCursor loadCursor(const QString &resource, int hotX, int hotY, Qt::CursorShape fallback);

// Toggles the window's attention state (title bar and task-bar entry highlighted or plain),
// without taking the focus or input; on X11 the WM_HINTS urgency bit. `invert` false puts it
// back to plain.
void FlashWindow(QWidget *window, bool invert);
// Asks the window manager for a frame with a title bar and a border only: no system menu, no
// minimise or maximise box (X11; elsewhere the window flags say it). Qt writes its own
// _MOTIF_WM_HINTS when the native window is made; this runs at each showing, before the map,
// so ours are the ones the window manager reads. Not every window manager takes all of them:
// openbox 3.6 honours only the move and resize functions and drops decorations only when
// neither title nor handle is asked for, so it keeps its minimise and close buttons (and
// draws an inert maximise button for a fixed-size window).
void setTitleOnlyFrame(QWidget *window);
// Asks the window manager to leave the window out of the task bar and the pager
// (_NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER on X11), before or after it is mapped. False
// where there is no X11 connection.
bool setSkipTaskbar(QWidget *window);

// Hands a move of the window to the window manager as if the left button had been pressed at
// `pressed` (global coordinates), while it is still held: the window then keeps the offset it
// had to the pointer at the press. False where no window manager moves windows (then nothing
// changed).
bool startMoveFrom(QWidget *window, const QPoint &pressed);

// The state FlashWindow last gave the window (true: highlighted).
bool flashState(const QWidget *window);

} // namespace tk
