#include "app/toolkit/program.h"

#include <QApplication>
#include <QGuiApplication>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#if __has_include(<xcb/xcb.h>) && defined(ZORVEK_HAVE_XCB)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#define ZORVEK_FLASH_XCB 1
#endif

namespace tk {

namespace {
constexpr char FlashProperty[] = "tkFlashState";

#ifdef ZORVEK_FLASH_XCB
// Sets or clears the urgency bit of WM_HINTS, keeping the other hints. False when there is
// no X11 connection.
bool setUrgency(QWidget *window, bool urgent)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return false;
    xcb_connection_t *c = x11->connection();
    const auto wid = static_cast<xcb_window_t>(window->winId());
    constexpr std::uint32_t UrgencyHint = 1u << 8;
    // WM_HINTS: flags, input, initial_state, icon_pixmap, icon_window, icon_x, icon_y,
    // icon_mask, window_group.
    std::uint32_t hints[9] = {};
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, wid, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9);
    if (xcb_get_property_reply_t *reply = xcb_get_property_reply(c, cookie, nullptr)) {
        const int n = xcb_get_property_value_length(reply) / 4;
        const auto *value = static_cast<const std::uint32_t *>(xcb_get_property_value(reply));
        for (int i = 0; i < n && i < 9; ++i)
            hints[i] = value[i];
        std::free(reply);
    }
    if (urgent)
        hints[0] |= UrgencyHint;
    else
        hints[0] &= ~UrgencyHint;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, wid, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9,
                        hints);
    xcb_flush(c);
    return true;
}

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
}

// Asks the window manager for a change to `window`: a client message sent to the root window,
// then the connection flushed.
void askWindowManager(xcb_connection_t *c, xcb_window_t window, xcb_atom_t type,
                      std::initializer_list<std::uint32_t> data)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::copy(data.begin(), data.end(), message.data.data32);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(c);
}
#endif
} // namespace

void setTitleOnlyFrame(QWidget *window)
{
#ifdef ZORVEK_FLASH_XCB
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || !window->windowHandle())
        return;
    xcb_connection_t *c = x11->connection();
    const xcb_atom_t motif = atom(c, "_MOTIF_WM_HINTS");
    if (motif == XCB_ATOM_NONE)
        return;
    // flags: functions and decorations; functions: move; decorations: border and title only
    // (no menu, minimise or maximise box).
    const std::uint32_t hints[5] = {1u | 2u, 4u, 2u | 8u, 0u, 0u};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), motif,
                        motif, 32, 5, hints);
    xcb_flush(c);
#else
    (void)window;
#endif
}

bool setSkipTaskbar(QWidget *window)
{
#ifdef ZORVEK_FLASH_XCB
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || !window || !window->isWindow())
        return false;
    xcb_connection_t *c = x11->connection();
    const auto wid = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t skip[2] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                                atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    if (state == XCB_ATOM_NONE || skip[0] == XCB_ATOM_NONE || skip[1] == XCB_ATOM_NONE)
        return false;

    // Before the window is mapped the window manager reads the property; Qt keeps the atoms
    // it finds there when it writes its own states at the showing.
    std::vector<xcb_atom_t> atoms;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, wid, state, XCB_ATOM_ATOM, 0, 1024);
    if (xcb_get_property_reply_t *reply = xcb_get_property_reply(c, cookie, nullptr)) {
        const auto *value = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        if (reply->format == 32)
            atoms.assign(value, value + xcb_get_property_value_length(reply) / 4);
        std::free(reply);
    }
    for (xcb_atom_t a : skip)
        if (std::find(atoms.begin(), atoms.end(), a) == atoms.end())
            atoms.push_back(a);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, wid, state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());

    // Once mapped, the window manager owns the property: ask it (add = 1, from an
    // application = 1).
    bool mapped = false;
    if (xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, wid), nullptr)) {
        mapped = attributes->map_state != XCB_MAP_STATE_UNMAPPED;
        std::free(attributes);
    }
    if (mapped)
        askWindowManager(c, wid, state, {1, skip[0], skip[1], 1});
    else
        xcb_flush(c);
    return true;
#else
    (void)window;
    return false;
#endif
}

void FlashWindow(QWidget *window, bool invert)
{
    if (!window)
        return;
    const bool now = invert ? !flashState(window) : false;
    window->setProperty(FlashProperty, now);
    if (!window->isVisible())
        return;
#ifdef ZORVEK_FLASH_XCB
    if (setUrgency(window, now))
        return;
#endif
    // Elsewhere: ask for attention while highlighted (window systems honour it only for an
    // inactive window).
    if (now)
        QApplication::alert(window, 0);
}

void bringToFront(QWidget *window, bool activate)
{
    if (!window || !window->isVisible())
        return;
    window->raise();
    if (!activate)
        return;
#ifdef ZORVEK_FLASH_XCB
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 && x11->connection()) {
        // Asked on the user's behalf (source 2), so that the window manager's guard against
        // windows that take the focus by themselves lets it through.
        xcb_connection_t *c = x11->connection();
        const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW");
        if (active != XCB_ATOM_NONE) {
            askWindowManager(c, static_cast<xcb_window_t>(window->winId()), active,
                             {2, XCB_CURRENT_TIME});
            return;
        }
    }
#endif
    window->activateWindow();
}

bool startMoveFrom(QWidget *window, const QPoint &pressed)
{
#ifdef ZORVEK_FLASH_XCB
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || !window || !window->isWindow())
        return false;
    xcb_connection_t *c = x11->connection();
    const xcb_atom_t moveResize = atom(c, "_NET_WM_MOVERESIZE");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Only a window manager that says it moves windows is asked.
    bool supported = false;
    const xcb_atom_t supportedAtom = atom(c, "_NET_SUPPORTED");
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, root, supportedAtom, XCB_ATOM_ATOM, 0, 4096);
    if (xcb_get_property_reply_t *reply = xcb_get_property_reply(c, cookie, nullptr)) {
        const auto *value = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        const int n = reply->format == 32 ? xcb_get_property_value_length(reply) / 4 : 0;
        supported =
            moveResize != XCB_ATOM_NONE && std::find(value, value + n, moveResize) != value + n;
        std::free(reply);
    }
    if (!supported)
        return false;
    const qreal ratio = window->devicePixelRatioF();
    // The window manager takes the pointer over for the move: this program lets it go.
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    askWindowManager(c, static_cast<xcb_window_t>(window->winId()), moveResize,
                     {static_cast<std::uint32_t>(qRound(pressed.x() * ratio)),
                      static_cast<std::uint32_t>(qRound(pressed.y() * ratio)),
                      8,   // _NET_WM_MOVERESIZE_MOVE
                      1,   // the left button
                      1}); // asked by an application
    return true;
#else
    (void)window;
    (void)pressed;
    return false;
#endif
}

bool flashState(const QWidget *window)
{
    return window && window->property(FlashProperty).toBool();
}

} // namespace tk
