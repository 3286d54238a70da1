#pragma once

// The account screens as a user meets them: the app's real services on temporary files (the app
// world of tests/support/app: preferences, mail.db, a fake clock, the relay at a closed port, the
// harness CAs trusted), the server discovery asked of the test's autoconfiguration server on that clock,
// and the real root window (Main) at 1180 × 780, offscreen, with the runner's URL launcher on its
// engine. Everything the tests do to the window is real mouse and key input.

#include "app_world.h"
#include "qml_window.h"

#include <QAccessible>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QQuickItem;

namespace velmo {
class AppRouter;
class ServerAutoconfig;
} // namespace velmo

namespace velmo::test {

// Records the links the desktop was asked to open.
class OpenedLinks : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls << url; }
};

class AccountScreensWorld {
public:
    // `autoconfig` (may be null) answers discovery for domains outside the provider table.
    AccountScreensWorld(const Dovecot &imap, const SmtpServer &smtp, std::shared_ptr<ServerAutoconfig> autoconfig);
    ~AccountScreensWorld();

    AppWorld app;
    OpenedLinks links;

    QmlWindow &window() { return *_window; }
    // The window goes as when the app closes: its pages end without being popped.
    void destroyWindow();

    ServiceContainer &container() { return app.container; }
    FakeClock &clock() { return app.clock; }
    AppRouter &router();
    QList<EmailAccount> accounts();

    // The page the router shows on top, and an item in it by object name (null when none).
    QQuickItem *page();
    QQuickItem *find(const QString &objectName);
    // The page's view model (its `model` property).
    QObject *model();
    // Whether the item is on screen: visible, as are all its parents.
    static bool shown(const QQuickItem *item);

    // Waits until the window has drawn `frames` more frames (so polished layouts are in place).
    void waitForFrames(int frames = 2);
    // Turns the mouse wheel over the window until the item is wholly inside it (at most 40 notches).
    bool scrollTo(QQuickItem *item);
    // A left click at the item's centre (or at `at`, in the item's coordinates), scrolled to first.
    void click(QQuickItem *item);
    void clickAt(QQuickItem *item, QPointF at);
    // A click into the field of that name (a field's box takes the click), then its text selected.
    bool focusField(const QString &objectName, bool selectAll = false);
    // Types `text` into the focused item, one key event per character.
    void type(const QString &text);
    // Puts `text` on the clipboard and presses Ctrl+V.
    void paste(const QString &text);
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // focusField(name, true) and type(text): replaces what the field holds.
    bool fill(const QString &objectName, const QString &text);
    // The text property of the item of that name ("" when there is none).
    QString textOf(const QString &objectName);
    // The segment `index` of a SegmentedChoice.
    void chooseSegment(const QString &objectName, int index);
    // Waits until the router shows `location` (at most 10 s).
    bool waitForLocation(const QString &location, int limitMs = 10000);
    // Waits for the background work of every stored account to end.
    void settle();

private:
    std::unique_ptr<QmlWindow> _window;
};

// The objectName items that are on screen under `item`, depth first.
QStringList shownNames(QQuickItem *item);
// The names of the alerts a screen reader is given in `item`'s window (shown ones only).
QStringList shownAlerts(QQuickItem *item);
// The names of the shown accessible objects of that role under the item's window.
QStringList shownNames(QQuickItem *item, QAccessible::Role role);
// The item of that object name under `item`, itself included (null when none, or no item).
QQuickItem *findIn(QQuickItem *item, const QString &objectName);

} // namespace velmo::test
