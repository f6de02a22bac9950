#include "app/toolkit/program.h"

#include <QApplication>
#include <QGuiApplication>
#include <QVariant>
#include <QWidget>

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
#endif
} // namespace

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
