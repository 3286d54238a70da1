/*
 * Sets the _GTK_THEME_VARIANT property on a native X11 window, interning the needed atoms once and
 * flushing the request so the window manager sees it at once.
 */
#include "platform/title_bar.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

namespace velmo::platform {

namespace {

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const auto cookie = xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t result = reply->atom;
    std::free(reply);
    return result;
}

} // namespace

bool applyTitleBarTheme(QWindow *window, bool dark)
{
    if (!window || !window->handle())
        return false;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return false;
    xcb_connection_t *connection = x11->connection();
    // Static: interned on the first call's connection and reused afterwards; a failed lookup stays
    // XCB_ATOM_NONE, so every later call answers false.
    static const xcb_atom_t variant = atom(connection, "_GTK_THEME_VARIANT");
    static const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
    if (variant == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE)
        return false;
    const QByteArray value = dark ? QByteArrayLiteral("dark") : QByteArrayLiteral("light");
    // Format 8 with the string's length, without a terminating zero.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), variant, utf8, 8,
                        uint32_t(value.size()), value.constData());
    xcb_flush(connection);
    return true;
}

} // namespace velmo::platform
