#pragma once

#include "core/platform/system_color_scheme.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>

#include <memory>

class QScreen;

namespace velmo {

// A top-level window of the runner that hosts one view. It creates the native window hidden, in
// logical pixels (Qt scales them by the screen's device-pixel ratio, so on a screen at 1.5 the window
// (10, 10, 1180 x 780) is (15, 15, 1770 x 1170) physical pixels), follows the desktop's light or dark
// title bar, keeps the hosted view filling the window and focused, and reports the destruction of
// the native window. Subclasses add what the window hosts in afterCreate() and drop it in
// beforeDestroy().
class TopLevelWindow : public QObject {
    Q_OBJECT
public:
    explicit TopLevelWindow(QObject *parent = nullptr);
    ~TopLevelWindow() override;

    // Creates the native window (hidden) with `title` at `origin` (the outer top-left corner, frame
    // included) and with a content area of `size`, both in logical pixels, on the screen nearest to
    // `origin`; applies the title-bar theme and runs afterCreate(). A window opened earlier is closed
    // first. True when the window and its content exist.
    bool openWindow(const QString &title, const QPoint &origin, const QSize &size);
    // Runs beforeDestroy() and destroys the native window.
    void closeWindow();

    // When set, destruction of the native window (the user closed it) ends the event loop with 0.
    void setExitOnClose(bool exitOnClose) { _exitOnClose = exitOnClose; }
    bool exitOnClose() const { return _exitOnClose; }

    QQuickWindow *window() const { return _window.get(); }
    // Makes `view` the window's content: it fills the window from now on and holds the keyboard focus.
    void hostChildView(QQuickItem *view);
    QQuickItem *childContent() const { return _child; }

    // The screen whose area holds `point`, else the one nearest to it; none without screens.
    static QScreen *screenNearest(const QPoint &point);

Q_SIGNALS:
    // The native window was destroyed after the user closed it (not by closeWindow()).
    void windowDestroyed();

protected:
    virtual bool afterCreate() { return true; }
    virtual void beforeDestroy() {}
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onNativeWindowDestroyed();
    void applyTheme();
    void fillWithChild();

    std::unique_ptr<QQuickWindow> _window;
    QPointer<QQuickItem> _child;
    bool _exitOnClose = false;
    platform::SystemColorScheme _colorScheme;
};

} // namespace velmo
