#pragma once

#include <QByteArray>

class QWindow;

namespace velmo::platform {

// The desktop's token for a start of the program: Wayland's XDG_ACTIVATION_TOKEN, else X11's
// DESKTOP_STARTUP_ID; "" when it gave none. Read before the toolkit starts: it takes them out of
// the environment.
QByteArray launchTokenFromEnvironment();

// Brings `window` to the user: out of the minimised state, raised and given the input focus.
// `launchToken` is the token of the start that asked for it, "" for none. With it the desktop lets
// the window take the focus, and that start's launch feedback (a busy cursor, a spinning task
// button) ends, as the start itself shows no window.
//
// X11: _NET_ACTIVE_WINDOW as a pager sends it (the user asked for the window), with the time from
// the startup id; without a window manager the input focus is set directly. Wayland: the token goes
// to the compositor through xdg-activation.
void bringToFront(QWindow *window, const QByteArray &launchToken = {});

} // namespace velmo::platform
