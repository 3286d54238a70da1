#pragma once

class QWindow;

namespace velmo::platform {

// Asks the window manager to draw the window's title bar dark or light. On X11 this is the window's
// _GTK_THEME_VARIANT property ("dark" or "light"), which window managers read for the frame they draw
// around it. Other display servers draw their own decorations; there it does nothing and answers
// false.
bool applyTitleBarTheme(QWindow *window, bool dark);

} // namespace velmo::platform
