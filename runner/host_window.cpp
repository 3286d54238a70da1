#include "host_window.h"

#include "native_plugins.h"
#include "platform/first_frame.h"
#include "platform/window_activation.h"

#include <QLoggingCategory>
#include <QQuickWindow>

#include <utility>

Q_LOGGING_CATEGORY(lcHostWindow, "velmo.runner.window")

namespace velmo {

HostWindow::HostWindow(EngineProject project, QObject *parent) : TopLevelWindow(parent), _project(std::move(project))
{
}

HostWindow::~HostWindow()
{
    // The base destructor closes the window, but by then this part of the object is gone.
    beforeDestroy();
}

bool HostWindow::afterCreate()
{
    if (!TopLevelWindow::afterCreate())
        return false;
    _closed = false;
    _controller.reset();
    _controller = std::make_unique<ViewController>(_project, window()->size());
    if (!_controller->engine() || !_controller->view()) {
        qCCritical(lcHostWindow).noquote() << "the app could not be started:" << _controller->errorString();
        _startFailure = _controller->userError();
        return false;
    }
    registerNativePlugins(_controller->engine(), window());
    hostChildView(_controller->view());

    _shown = false;
    disconnect(_firstFrame);
    _firstFrame = connect(window(), &QQuickWindow::frameSwapped, this, &HostWindow::showWindow, Qt::QueuedConnection);
    // Mapped but out of sight: the scene graph renders only into an exposed window.
    platform::holdUntilFirstFrame(window());
    window()->show();
    // A frame is drawn even when the app has nothing new to draw.
    window()->update();
    return true;
}

void HostWindow::showWindow()
{
    disconnect(_firstFrame);
    if (_shown || !window())
        return;
    platform::releaseAfterFirstFrame(window());
    window()->showNormal();
    window()->requestActivate();
    _shown = true;
    if (!_pendingToken.isEmpty())
        platform::bringToFront(window(), std::exchange(_pendingToken, {}));
    Q_EMIT shown();
}

bool HostWindow::bringToFront(const QByteArray &launchToken)
{
    if (_closed)
        return false;
    // Still starting (the app may be opening its stores): the first frame brings it up.
    if (!_shown || !window()) {
        if (!launchToken.isEmpty())
            _pendingToken = launchToken;
        return true;
    }
    if (!window()->isVisible())
        return false;
    platform::bringToFront(window(), launchToken);
    return true;
}

void HostWindow::beforeDestroy()
{
    _closed = true;
    disconnect(_firstFrame);
    _controller.reset();
}

} // namespace velmo
