#pragma once

// What the runner's tests need of a real X server: a private Xvfb on a display number it picks
// itself (so tests run side by side), and a small xcb client that looks at the runner's window from
// outside, as a window manager or a screenshot tool would.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

#include <sys/types.h>
#include <xcb/xcb.h>

namespace velmo::test {

class Xvfb {
public:
    Xvfb() = default;
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    // Starts Xvfb with one screen of `size` at 24 bits; false with error() set after a bounded wait.
    // It dies with the test process.
    bool start(QSize size = QSize(2560, 1600));
    void stop();
    QString display() const { return _display; }
    QString error() const { return _error; }

private:
    pid_t _pid = -1;
    QString _display;
    QString _error;
};

class XClient {
public:
    explicit XClient(const QString &display);
    ~XClient();
    XClient(const XClient &) = delete;
    XClient &operator=(const XClient &) = delete;

    bool isConnected() const { return _connection && !xcb_connection_has_error(_connection); }
    xcb_window_t root() const { return _root; }

    // The top-level window of process `pid` that has a WM_CLASS (Qt's hidden helper windows have
    // none); XCB_WINDOW_NONE when there is none yet.
    xcb_window_t findWindow(qint64 pid);
    bool exists(xcb_window_t window);
    // The root window's children, bottom first.
    QList<xcb_window_t> stackingOrder();
    bool isViewable(xcb_window_t window);
    // Position on the root window and size, in physical pixels.
    std::optional<QRect> geometry(xcb_window_t window);
    // The raw value of a property (none when it is not set).
    std::optional<QByteArray> property(xcb_window_t window, const char *name);
    std::optional<quint32> cardinal(xcb_window_t window, const char *name);
    void setRootProperty(const char *name, const char *type, const QByteArray &value);
    // What the screen shows in `area` (root coordinates), as the X server composed it.
    QImage grab(const QRect &area);
    // Asks the window to close, as a window manager does when the user clicks its close button.
    void requestClose(xcb_window_t window);
    xcb_atom_t atom(const char *name);

    // A plain window of this client's own, mapped at `area` (root coordinates): another program's.
    xcb_window_t createWindow(const QRect &area);
    // Gives `window` the input focus (without a window manager, as a click would), and the one that
    // has it.
    void setInputFocus(xcb_window_t window);
    xcb_window_t inputFocus();
    // From now on the client hears the startup-notification messages sent to the root window
    // (_NET_STARTUP_INFO_BEGIN and _NET_STARTUP_INFO), each "remove: ID=..." and the like.
    void listenForStartupMessages();
    // The messages heard so far, whole (the event loop is not needed: the client reads its own).
    QList<QByteArray> startupMessages();

private:
    xcb_connection_t *_connection = nullptr;
    xcb_window_t _root = XCB_WINDOW_NONE;
    QList<QByteArray> _startupMessages;
    QByteArray _startupPartial;
};

} // namespace velmo::test
