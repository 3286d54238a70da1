/*
 * Owns one top-level QQuickWindow and the item shown inside it. openWindow places the window on
 * the screen nearest the requested corner and fits it there, creates the native window, and calls
 * afterCreate. hostChildView parents a QQuickItem to the content item and keeps it filling that
 * item. When the native surface is destroyed after the user closes the window, teardown is queued:
 * beforeDestroy runs, windowDestroyed is emitted, and the application exits if exit-on-close is
 * set. The title bar follows the system colour scheme throughout.
 */
#include "top_level_window.h"

#include "platform/title_bar.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QPlatformSurfaceEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <limits>

Q_LOGGING_CATEGORY(lcWindow, "velmo.runner.window")

namespace velmo {

TopLevelWindow::TopLevelWindow(QObject *parent) : QObject(parent)
{
    // Connected once here; applyTheme does nothing until a window exists.
    connect(&_colorScheme, &platform::SystemColorScheme::schemeChanged, this, &TopLevelWindow::applyTheme);
}

TopLevelWindow::~TopLevelWindow()
{
    closeWindow();
}

// Measures the squared distance from the point to each screen's rectangle. For example, a point at
// (-100, 50) beside a screen spanning 0..1919 by 0..1079 gives dx 100, dy 0, distance 10000. The
// qint64 type keeps the squares from overflowing. With no screens, it returns the primary screen.
QScreen *TopLevelWindow::screenNearest(const QPoint &point)
{
    QScreen *nearest = nullptr;
    qint64 best = std::numeric_limits<qint64>::max();
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect area = screen->geometry();
        if (area.contains(point))
            return screen;
        const qint64 dx = point.x() < area.left() ? area.left() - point.x()
            : point.x() > area.right()            ? point.x() - area.right()
                                                  : 0;
        const qint64 dy = point.y() < area.top() ? area.top() - point.y()
            : point.y() > area.bottom()          ? point.y() - area.bottom()
                                                 : 0;
        if (dx * dx + dy * dy < best) {
            best = dx * dx + dy * dy;
            nearest = screen;
        }
    }
    return nearest ? nearest : QGuiApplication::primaryScreen();
}

bool TopLevelWindow::openWindow(const QString &title, const QPoint &origin, const QSize &size)
{
    // Opening again replaces any existing window.
    closeWindow();
    auto window = std::make_unique<QQuickWindow>();
    QPoint position = origin;
    QSize fitted = size;
    if (QScreen *screen = screenNearest(origin)) {
        window->setScreen(screen);
        // The first window fits the screen it opens on: a large scale factor or a small screen
        // shrinks it (in logical pixels, as the screen's own area is) and keeps its corner inside.
        const QRect area = screen->availableGeometry();
        if (!area.isEmpty()) {
            // Example: an available area of 1280×720 from (0,0), origin (10,10) and size 1180×780
            // leave the position unchanged and bound the size to 1270×710, so the result is
            // 1180×710. std::max keeps each side at least 1 when the corner sits on the area's
            // last pixel.
            position.setX(qBound(area.left(), origin.x(), area.right()));
            position.setY(qBound(area.top(), origin.y(), area.bottom()));
            fitted = fitted.boundedTo(
                QSize(std::max(1, area.right() + 1 - position.x()), std::max(1, area.bottom() + 1 - position.y())));
        }
    }
    window->setTitle(title);
    window->setIcon(QIcon(QStringLiteral(":/velmo/runner/ru.dovra.velmo.svg")));
    // Qt's geometry is in device-independent pixels: the screen's device-pixel ratio is applied when
    // the native window is made.
    window->setFramePosition(position);
    window->resize(fitted);
    // The native window is made here, so a failure is caught now; the unique_ptr then drops the
    // unfinished window and false is returned.
    window->create();
    if (!window->handle()) {
        qCCritical(lcWindow) << "the native window could not be created";
        return false;
    }
    _window = std::move(window);
    _window->installEventFilter(this);
    // Each time the window becomes active, keyboard focus goes back to the hosted view.
    connect(_window.get(), &QWindow::activeChanged, this, [this] {
        if (_window && _window->isActive() && _child)
            _child->forceActiveFocus();
    });
    _colorScheme.start();
    applyTheme();
    // The window stays open even when afterCreate returns false; that result is passed on as
    // openWindow's own.
    return afterCreate();
}

void TopLevelWindow::closeWindow()
{
    // Runs on every call, including when no window exists, such as from the destructor after an
    // earlier close.
    beforeDestroy();
    if (!_window)
        return;
    _window->removeEventFilter(this);
    _window.reset();
}

void TopLevelWindow::hostChildView(QQuickItem *view)
{
    _child = view;
    if (!view || !_window)
        return;
    QQuickItem *content = _window->contentItem();
    view->setParentItem(content);
    // The view is the context object, so these connections end when the view is destroyed.
    connect(content, &QQuickItem::widthChanged, view, [this] { fillWithChild(); });
    connect(content, &QQuickItem::heightChanged, view, [this] { fillWithChild(); });
    fillWithChild();
    view->setFocus(true);
    view->forceActiveFocus();
}

void TopLevelWindow::fillWithChild()
{
    if (!_child || !_window)
        return;
    _child->setPosition(QPointF(0, 0));
    _child->setSize(_window->contentItem()->size());
}

bool TopLevelWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (_window && watched == _window.get() && event->type() == QEvent::PlatformSurface
        && static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType()
            == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
        // Qt destroys the native window once the user's close is accepted. The window object is still
        // inside its own event here, so the teardown runs on the next turn of the loop.
        QMetaObject::invokeMethod(this, &TopLevelWindow::onNativeWindowDestroyed, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void TopLevelWindow::onNativeWindowDestroyed()
{
    // Queued work can arrive after closeWindow has already run, or while a native handle exists
    // again; both cases are skipped.
    if (!_window || _window->handle())
        return;
    // Moved out first, so _window is null while beforeDestroy and the windowDestroyed handlers
    // run.
    std::unique_ptr<QQuickWindow> gone = std::move(_window);
    gone->removeEventFilter(this);
    beforeDestroy();
    gone.reset();
    Q_EMIT windowDestroyed();
    // Exit code 0 ends the main event loop; without this flag, the loop keeps running after the
    // window is gone.
    if (_exitOnClose)
        QCoreApplication::exit(0);
}

void TopLevelWindow::applyTheme()
{
    const auto scheme = _colorScheme.scheme();
    // An unknown scheme leaves the title bar as the platform drew it.
    if (!_window || scheme == platform::SystemColorScheme::Scheme::Unknown)
        return;
    platform::applyTitleBarTheme(_window.get(), scheme == platform::SystemColorScheme::Scheme::Dark);
}

} // namespace velmo
