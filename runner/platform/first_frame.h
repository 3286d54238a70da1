#pragma once

class QWindow;

namespace velmo::platform {

// Keeping a window out of sight until its first frame is drawn. Qt's scene graph draws only into a
// window that is mapped, so the window cannot simply stay unmapped until then.
//
// X11: the window is mapped fully transparent (_NET_WM_WINDOW_OPACITY 0) and made opaque with its
// first frame. A compositing window manager thus never shows it empty; an X server without one
// ignores the opacity, but draws no background into Qt's windows either. Wayland: a compositor shows
// a surface only once its first buffer arrives, so nothing needs doing there.
void holdUntilFirstFrame(QWindow *window);
void releaseAfterFirstFrame(QWindow *window);

} // namespace velmo::platform
