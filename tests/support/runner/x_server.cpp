/*
 * Runs a private Xvfb and a small xcb client that inspects it. Xvfb::start forks the server with
 * -displayfd pointing at a pipe and reads back the display number the server writes there; stop
 * ends the process with SIGTERM, then SIGKILL. XClient holds one xcb connection and answers most
 * queries with a blocking request and reply, each reply freed through Reply. Startup-notification
 * messages are read differently: they come from the connection's queued events and are stitched
 * together from 20-byte pieces.
 */
#include "x_server.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace velmo::test {

namespace {

// Waits until the server has handled every request sent so far.
void roundTrip(xcb_connection_t *connection)
{
    // Any request that has a reply works as a barrier: the server answers in order, so once this
    // reply arrives every earlier request has been handled. The reply itself is not needed and is
    // freed at once.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// Owns one malloc'd xcb reply and frees it on leaving scope, so early returns leak nothing. A null
// value stands for a failed request and tests false.
template<typename T>
struct Reply {
    T *value = nullptr;
    explicit Reply(T *v) : value(v) {}
    ~Reply() { std::free(value); }
    T *operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

} // namespace

Xvfb::~Xvfb()
{
    stop();
}

bool Xvfb::start(QSize size)
{
    int fds[2];
    if (pipe(fds) != 0) {
        _error = QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The default size gives "2560x1600x24" as the -screen argument.
    const QByteArray screen = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height()) + "x24";
    const QByteArray displayFd = QByteArray::number(fds[1]);
    // Taken before fork so the child can tell whether the parent it was forked from is still
    // alive.
    const pid_t parent = getpid();
    _pid = fork();
    if (_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may die between fork and prctl, before the death signal is armed. If so the
        // child has been reparented and leaves rather than start a server nobody stops.
        if (getppid() != parent)
            _exit(1);
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", displayFd.constData(), "-screen", "0", screen.constData(), "-nolisten",
               "tcp", "-noreset", static_cast<char *>(nullptr));
        // Reached only when exec failed, such as when Xvfb is not on PATH. _exit skips the atexit
        // handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    // Once the parent's write end is closed, read returns 0 when Xvfb closes the last one, instead
    // of blocking.
    close(fds[1]);
    if (_pid < 0) {
        close(fds[0]);
        _error = QStringLiteral("fork failed");
        return false;
    }
    QByteArray number;
    QDeadlineTimer deadline(20000);
    while (!number.endsWith('\n') && !deadline.hasExpired()) {
        pollfd p{fds[0], POLLIN, 0};
        // Each poll waits for the time left, but at least 1 ms so it never turns into a busy spin.
        // A timeout or an interrupted poll just goes back to the deadline check.
        if (poll(&p, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
            continue;
        char buffer[16];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        // 0 means every write end is closed, so Xvfb ended without reporting a number; a read
        // error ends the wait the same way.
        if (n <= 0)
            break;
        number.append(buffer, n);
    }
    close(fds[0]);
    if (!number.endsWith('\n')) {
        _error = QStringLiteral("Xvfb did not report its display");
        stop();
        return false;
    }
    // Xvfb writes the number with a newline, so "99\n" becomes ":99".
    _display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    return true;
}

void Xvfb::stop()
{
    if (_pid <= 0)
        return;
    kill(_pid, SIGTERM);
    int status = 0;
    // Up to 200 checks 10 ms apart, about 2 s, for the server to exit on SIGTERM. After that
    // SIGKILL, and the blocking waitpid reaps it either way.
    for (int i = 0; i < 200 && waitpid(_pid, &status, WNOHANG) == 0; ++i)
        usleep(10000);
    if (waitpid(_pid, &status, WNOHANG) == 0) {
        kill(_pid, SIGKILL);
        waitpid(_pid, &status, 0);
    }
    // -1 makes a later stop, such as the destructor's after a failed start, return at once.
    _pid = -1;
}

XClient::XClient(const QString &display)
{
    int screenNumber = 0;
    // xcb_connect returns a connection object even on failure, so the destructor disconnects
    // whenever it is non-null. On error _root stays XCB_WINDOW_NONE.
    _connection = xcb_connect(display.toLocal8Bit().constData(), &screenNumber);
    if (xcb_connection_has_error(_connection))
        return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(_connection));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    _root = it.data->root;
}

XClient::~XClient()
{
    if (_connection)
        xcb_disconnect(_connection);
}

xcb_atom_t XClient::atom(const char *name)
{
    // only_if_exists is 0, so an unknown name is created rather than answered with NONE. NONE
    // comes back only when the request fails.
    Reply reply(
        xcb_intern_atom_reply(_connection, xcb_intern_atom(_connection, 0, uint16_t(strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t XClient::findWindow(qint64 pid)
{
    Reply tree(xcb_query_tree_reply(_connection, xcb_query_tree(_connection, _root), nullptr));
    if (!tree)
        return XCB_WINDOW_NONE;
    const xcb_window_t *children = xcb_query_tree_children(tree.value);
    const int count = xcb_query_tree_children_length(tree.value);
    for (int i = 0; i < count; ++i) {
        // Only direct children of the root are checked. The first one in stacking order whose
        // _NET_WM_PID matches and that has WM_CLASS wins.
        const auto windowPid = cardinal(children[i], "_NET_WM_PID");
        if (windowPid && qint64(*windowPid) == pid && property(children[i], "WM_CLASS"))
            return children[i];
    }
    return XCB_WINDOW_NONE;
}

QList<xcb_window_t> XClient::stackingOrder()
{
    Reply tree(xcb_query_tree_reply(_connection, xcb_query_tree(_connection, _root), nullptr));
    if (!tree)
        return {};
    const xcb_window_t *children = xcb_query_tree_children(tree.value);
    return QList<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.value));
}

bool XClient::exists(xcb_window_t window)
{
    Reply attributes(
        xcb_get_window_attributes_reply(_connection, xcb_get_window_attributes(_connection, window), nullptr));
    // A destroyed window gets an error instead of a reply, and the null reply turns that into
    // false.
    return bool(attributes);
}

bool XClient::isViewable(xcb_window_t window)
{
    Reply attributes(
        xcb_get_window_attributes_reply(_connection, xcb_get_window_attributes(_connection, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::optional<QRect> XClient::geometry(xcb_window_t window)
{
    Reply geometry(xcb_get_geometry_reply(_connection, xcb_get_geometry(_connection, window), nullptr));
    if (!geometry)
        return std::nullopt;
    Reply translated(xcb_translate_coordinates_reply(
        _connection, xcb_translate_coordinates(_connection, window, _root, 0, 0), nullptr));
    if (!translated)
        return std::nullopt;
    // The position comes from translating the window's origin to root coordinates; the size is the
    // inner size, without the border.
    return QRect(translated->dst_x, translated->dst_y, geometry->width, geometry->height);
}

std::optional<QByteArray> XClient::property(xcb_window_t window, const char *name)
{
    const xcb_atom_t a = atom(name);
    Reply reply(xcb_get_property_reply(
        _connection, xcb_get_property(_connection, 0, window, a, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return std::nullopt;
    const int length = xcb_get_property_value_length(reply.value);
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.value)), length);
}

std::optional<quint32> XClient::cardinal(xcb_window_t window, const char *name)
{
    const auto value = property(window, name);
    // Only the first 4 bytes are used, in host order; a value shorter than that gives none.
    if (!value || value->size() < 4)
        return std::nullopt;
    quint32 number;
    std::memcpy(&number, value->constData(), 4);
    return number;
}

void XClient::setRootProperty(const char *name, const char *type, const QByteArray &value)
{
    // Format 8 with the byte count as length, so the value is stored byte for byte and replaces
    // any earlier one. The flush sends it without waiting.
    xcb_change_property(_connection, XCB_PROP_MODE_REPLACE, _root, atom(name), atom(type), 8, uint32_t(value.size()),
                        value.constData());
    xcb_flush(_connection);
}

QImage XClient::grab(const QRect &area)
{
    Reply image(
        xcb_get_image_reply(_connection,
                            xcb_get_image(_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, _root, int16_t(area.x()),
                                          int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), ~0u),
                            nullptr));
    if (!image || image->depth != 24)
        return {};
    const uint8_t *data = xcb_get_image_data(image.value);
    const int length = xcb_get_image_data_length(image.value);
    // A reply shorter than the area needs gives an empty image: 100x50 needs 100*50*4 = 20000
    // bytes.
    if (length < area.width() * area.height() * 4)
        return {};
    // Depth 24 comes as 32 bits a pixel, blue first: Qt's RGB32 on little-endian machines.
    QImage copy(data, area.width(), area.height(), area.width() * 4, QImage::Format_RGB32);
    // The QImage above only wraps the reply's buffer, which Reply frees on return, so the pixels
    // are copied out first.
    return copy.copy();
}

void XClient::requestClose(xcb_window_t window)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask, a sent event goes to the client that created the window.
    xcb_send_event(_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    xcb_flush(_connection);
}

xcb_window_t XClient::createWindow(const QRect &area)
{
    const xcb_window_t window = xcb_generate_id(_connection);
    const uint32_t values[] = {0x00404040u};
    xcb_create_window(_connection, XCB_COPY_FROM_PARENT, window, _root, int16_t(area.x()), int16_t(area.y()),
                      uint16_t(area.width()), uint16_t(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
    xcb_map_window(_connection, window);
    // The round trip ensures the window exists and is mapped before the caller looks at the
    // screen.
    roundTrip(_connection);
    return window;
}

void XClient::setInputFocus(xcb_window_t window)
{
    // Revert-to-parent: if the window goes away, focus passes to its parent. The round trip lets
    // inputFocus() see the change at once.
    xcb_set_input_focus(_connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    roundTrip(_connection);
}

xcb_window_t XClient::inputFocus()
{
    Reply focus(xcb_get_input_focus_reply(_connection, xcb_get_input_focus(_connection), nullptr));
    return focus ? focus->focus : xcb_window_t(XCB_WINDOW_NONE);
}

void XClient::listenForStartupMessages()
{
    const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    // Replaces any event mask this client set on the root before.
    xcb_change_window_attributes(_connection, _root, XCB_CW_EVENT_MASK, mask);
    roundTrip(_connection);
}

QList<QByteArray> XClient::startupMessages()
{
    const xcb_atom_t begin = atom("_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom("_NET_STARTUP_INFO");
    while (xcb_generic_event_t *event = xcb_poll_for_event(_connection)) {
        // The top bit of response_type marks an event delivered through SendEvent, as these
        // messages are, so it is masked off.
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
            if (message->format == 8 && (message->type == begin || message->type == more)) {
                if (message->type == begin)
                    _startupPartial.clear();
                const char *bytes = reinterpret_cast<const char *>(message->data.data8);
                // Each piece carries up to 20 bytes, and a zero byte ends the whole message. A
                // 45-byte text arrives as 20 + 20 + 5 bytes plus a zero, and only the third piece
                // completes it.
                const char *end = static_cast<const char *>(std::memchr(bytes, 0, 20));
                _startupPartial.append(bytes, end ? end - bytes : 20);
                if (end)
                    _startupMessages << std::exchange(_startupPartial, {});
            }
        }
        // Every polled event is freed, matched or not; events of other kinds are dropped.
        std::free(event);
    }
    // Returns every message collected since the client was created, since none are ever cleared.
    return _startupMessages;
}

} // namespace velmo::test
