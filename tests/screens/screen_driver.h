#pragma once

// Acting on the app's window from inside the screenshot tool, the way the end-to-end driver does
// from outside: elements are found by accessible role and name, then clicked, pressed, hovered or
// typed into with real input events on the window.

#include <QAccessible>
#include <QList>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>

class QQuickWindow;

namespace velmo::screens {

class ScreenDriver {
public:
    // `navigate(location, push)` opens a location through the app's router.
    ScreenDriver(QQuickWindow &window, std::function<void(const QString &, bool)> navigate);

    QQuickWindow &window() { return _window; }

    // Showing elements with this accessible name (any role when `role` is none), in tree order.
    QList<QAccessibleInterface *> findAll(const QString &name, std::optional<QAccessible::Role> role = {});
    // The nth such element, waiting up to timeout() ms; throws std::runtime_error with the tree.
    QAccessibleInterface *find(const QString &name, std::optional<QAccessible::Role> role = {}, int nth = 0);
    int timeout() const { return _timeoutMs; }
    void setTimeout(int ms) { _timeoutMs = ms; }

    void click(QAccessibleInterface *element, Qt::MouseButton button = Qt::LeftButton);
    void longPress(QAccessibleInterface *element);
    void hover(QAccessibleInterface *element);
    // Turns the mouse wheel over the window's middle until the element shows whole, clear of the
    // window's top and foot bars (at most 40 notches).
    void wheelTo(const QString &name);
    // The element's own action, as a screen reader presses it.
    void press(QAccessibleInterface *element);
    // Into whatever has the focus, one key event a character (any script).
    void type(const QString &text);
    // A key sequence in Qt's portable text: "Esc", "Alt+Left", "Ctrl+A", "Return".
    void key(const QString &sequence);
    void navigate(const QString &location, bool push) { _navigate(location, push); }

    // Lets bindings, animations and a few frames run (at least `ms`).
    void settle(int ms = 150);
    // Waits until the window has drawn no new frame for `quietMs`: every animation, transition and
    // colour fade has ended (a running one draws each frame). False when it is still drawing after
    // `limitMs` (a spinner that never stops).
    bool waitUntilStill(int quietMs = 200, int limitMs = 4000);
    // "role 'name'" lines of what is showing, for error messages.
    QString tree();

private:
    QPoint centreOf(QAccessibleInterface *element);

    QQuickWindow &_window;
    std::function<void(const QString &, bool)> _navigate;
    int _timeoutMs = 10000; // a loaded two-core machine is slow; a found element ends the wait
};

// The set-up steps a row of the table names. A step is "name" or "name argument".
struct ScreenStep {
    QString name;
    bool takesArgument = false;
    QString help;
    std::function<void(ScreenDriver &, const QString &argument)> run;
};

const QList<ScreenStep> &screenSteps();
// Runs one step; throws std::runtime_error for an unknown step or a failure.
void runStep(ScreenDriver &driver, const QString &step);

} // namespace velmo::screens
