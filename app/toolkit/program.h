#pragma once

#include <QCursor>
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
class SingleInstance {
public:
    // Tries to take the name for `programFolder`; see isFirst().
    explicit SingleInstance(const QString &folder = programFolder());
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // False when another copy holds the name.
    bool isFirst() const { return m_first; }
    static QString nameFor(const QString &folder);

private:
    int m_fd = -1;
    bool m_first = false;
};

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

// The state FlashWindow last gave the window (true: highlighted).
bool flashState(const QWidget *window);

} // namespace tk
