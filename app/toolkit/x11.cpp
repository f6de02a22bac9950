#include "app/toolkit/program.h"

#include <QApplication>
#include <QGuiApplication>
#include <QVariant>
#include <QWidget>

#include <cstring>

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

bool flashState(const QWidget *window)
{
    return window && window->property(FlashProperty).toBool();
}

} // namespace tk
