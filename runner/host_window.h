#pragma once

#include "engine_project.h"
#include "top_level_window.h"
#include "view_controller.h"

#include <memory>

namespace velmo {

// The runner's main window. Once the native window exists it creates the engine's view controller
// (which starts the app library), registers the native plugins, hosts the view, and shows the window
// only when the engine has drawn its first frame.
// "Shown" means visible to the user: the window is mapped out of sight (platform/first_frame.h), since
// Qt's scene graph draws only into a mapped window, and released and activated with its first frame.
class HostWindow : public TopLevelWindow {
    Q_OBJECT
public:
    explicit HostWindow(EngineProject project, QObject *parent = nullptr);
    ~HostWindow() override;

    ViewController *viewController() const { return _controller.get(); }
    // Why the app did not start, for the user ("" while it did or the window is not open yet).
    QString startFailure() const { return _startFailure; }
    // True once the first frame was drawn and the window shown.
    bool isShown() const { return _shown; }
    // A later start asked for the window (platform/window_activation.h). One not shown yet comes up
    // with its first frame anyway. False once the window is closed, or went out of sight after it
    // was shown: the app is on its way out.
    bool bringToFront(const QByteArray &launchToken);

Q_SIGNALS:
    void shown();

protected:
    bool afterCreate() override;
    void beforeDestroy() override;

private:
    void showWindow();

    EngineProject _project;
    std::unique_ptr<ViewController> _controller;
    QMetaObject::Connection _firstFrame;
    bool _shown = false;
    QString _startFailure;
    // The token of a start that asked before the first frame.
    QByteArray _pendingToken;
    bool _closed = false;
};

} // namespace velmo
