/*
 * Drives the account screens the way a user does, through the app's real QML window. The
 * constructor builds the app world with its own AccountSetup, loads Main, sends https links to
 * links and waits for the window to become active. The destructor lets running syncs end, drops
 * the window, then advances the fake clock until the live-update watchers stop. Lookups go through
 * page(), which picks the RoutePage of the router's top entry, so find, model and textOf see only
 * the current screen. Input helpers wait for frames and scroll the item into view before sending
 * real mouse, wheel and key events.
 */
#include "account_screens_world.h"

#include "core/platform/native_channels.h"
#include "features/accounts/data/account_setup.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/data/server_autoconfig.h"
#include "features/mail/data/mail_live_updates.h"
#include "features/mail/data/mail_sync.h"
#include "native_plugins.h"
#include "plugin_registrar.h"
#include "sync_support.h"
#include "ui/navigation/app_router.h"
#include "ui/navigation/route_page.h"

#include <QAccessible>
#include <QDeadlineTimer>
#include <QQuickWindow>

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>
#include <QWheelEvent>
#include <atomic>

namespace velmo::test {

namespace {

// Depth-first, so nested pages follow their parents in the list.
void routePages(QQuickItem *item, QList<RoutePage *> &out)
{
    if (auto *page = qobject_cast<RoutePage *>(item))
        out << page;
    for (QQuickItem *child : item->childItems())
        routePages(child, out);
}

} // namespace

// Depth-first in child order, the item itself included, and hidden items are searched too. The
// first match wins.
QQuickItem *findIn(QQuickItem *item, const QString &objectName)
{
    if (!item)
        return nullptr;
    if (item->objectName() == objectName)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findIn(child, objectName))
            return found;
    }
    return nullptr;
}

namespace {

void collectShown(QQuickItem *item, QStringList &out)
{
    // A hidden item hides its whole subtree, so the walk stops there. A shown item without a name
    // is skipped, but its children are not.
    if (!item->isVisible())
        return;
    if (!item->objectName().isEmpty())
        out << item->objectName();
    for (QQuickItem *child : item->childItems())
        collectShown(child, out);
}

} // namespace

QStringList shownNames(QQuickItem *item)
{
    QStringList out;
    if (item)
        collectShown(item, out);
    return out;
}

QStringList shownAlerts(QQuickItem *item)
{
    return shownNames(item, QAccessible::AlertMessage);
}

QStringList shownNames(QQuickItem *item, QAccessible::Role role)
{
    QStringList out;
    if (!item || !item->window())
        return out;
    // From the window down, as a screen reader walks it (an item without accessible properties of
    // its own is not in the tree).
    QList<QAccessibleInterface *> stack{QAccessible::queryAccessibleInterface(item->window())};
    while (!stack.isEmpty()) {
        QAccessibleInterface *iface = stack.takeLast();
        // An invisible interface is skipped together with all its children.
        if (!iface || iface->state().invisible)
            continue;
        if (iface->role() == role)
            out << iface->text(QAccessible::Name);
        for (int i = 0; i < iface->childCount(); ++i)
            stack.append(iface->child(i));
    }
    return out;
}

AccountScreensWorld::AccountScreensWorld(const Dovecot &imap, const SmtpServer &smtp,
                                         std::shared_ptr<ServerAutoconfig> autoconfig)
    : app(imap, AppWorldOptions{&smtp, false})
{
    // Either way AccountSetup is replaced before anything asks for it, and it shares the world's
    // clock. Without an autoconfig it gets a fresh ServerAutoconfig.
    if (autoconfig)
        app.container.override<AccountSetup>(std::make_shared<AccountSetup>(autoconfig, app.clock));
    else
        app.container.override<AccountSetup>(
            std::make_shared<AccountSetup>(std::make_shared<ServerAutoconfig>(), app.clock));
    _window = std::make_unique<QmlWindow>();
    // The world is useless without its window, so a load failure aborts the run.
    if (!_window->load("import Velmo\nMain {}\n", QSize(1180, 780)))
        qFatal("root window: %s", qPrintable(_window->error()));
    PluginRegistrar registrar(&_window->engine(), _window->window(), QString::fromLatin1(channels::kUrlLauncher));
    registerUrlLauncherPlugin(registrar);
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &links, "open");
    // Keys go to the focused item, so the root takes focus before the first key.
    _window->root()->forceActiveFocus();
    if (!QTest::qWaitForWindowActive(_window->window()))
        qWarning("account screens world: the window did not become active");
}

AccountScreensWorld::~AccountScreensWorld()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Running syncs end before the window goes, and the window goes before the watchers stop.
    settle();
    destroyWindow();
    // A watcher between two attempts waits on the world's fake clock, and its stop waits for that
    // wait: let the time pass while the watchers stop.
    if (app.container.created<MailLiveUpdates>()) {
        auto done = std::make_shared<bool>(false);
        // Any error from stopAll is swallowed and the flag is set either way, so the loop below
        // ends on failure as well as success.
        [](QCoro::Task<> stopping, std::shared_ptr<bool> finished) -> QCoro::Task<> {
            try {
                co_await std::move(stopping);
            } catch (...) {
            }
            *finished = true;
        }(app.container.get<MailLiveUpdates>()->stopAll(), done);
        // By the real clock too: under the sanitizers a TLS LOGOUT may take seconds.
        QDeadlineTimer limit(60000);
        while (!*done && !limit.hasExpired()) {
            // Each round moves the fake clock by 1000, then runs the event loop.
            app.clock.advance(1000);
            spin(20);
        }
        if (!*done)
            qWarning("account screens world: the watchers did not stop");
    }
}

void AccountScreensWorld::destroyWindow()
{
    _window.reset();
}

AppRouter &AccountScreensWorld::router()
{
    return *app.container.get<AppRouter>();
}

QList<EmailAccount> AccountScreensWorld::accounts()
{
    return app.container.get<AccountsController>()->state();
}

QQuickItem *AccountScreensWorld::page()
{
    if (!_window)
        return nullptr;
    QList<RoutePage *> pages;
    routePages(_window->root(), pages);
    RouteEntry *top = router().top();
    for (RoutePage *page : pages) {
        // Only the page bound to the router's top entry, and only once it is loaded, counts.
        if (page->entry() == top && page->page())
            return page->page();
    }
    return nullptr;
}

QQuickItem *AccountScreensWorld::find(const QString &objectName)
{
    QQuickItem *top = page();
    return top ? findIn(top, objectName) : nullptr;
}

QObject *AccountScreensWorld::model()
{
    QQuickItem *top = page();
    return top ? top->property("model").value<QObject *>() : nullptr;
}

bool AccountScreensWorld::shown(const QQuickItem *item)
{
    // Being in a window says nothing about being inside the viewport; scrollTo checks that.
    return item && item->isVisible() && item->window();
}

bool AccountScreensWorld::scrollTo(QQuickItem *item)
{
    QQuickWindow *w = _window->window();
    auto inside = [&] {
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        // Only the vertical extent is checked: the item's whole height must lie within the window.
        return r.top() >= 0 && r.bottom() <= w->height();
    };
    const QPointF centre(w->width() / 2.0, w->height() / 2.0);
    for (int i = 0; i < 40 && !inside(); ++i) {
        // An item below the window's top scrolls with negative deltas, one above with positive.
        // Each notch is 120. The 40-notch cap ends the loop when the item never comes into view.
        const bool down = item->mapToScene(QPointF(0, 0)).y() > 0;
        QWheelEvent wheel(centre, w->mapToGlobal(centre), QPoint(), QPoint(0, down ? -120 : 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // Each notch later than the one before, as a real wheel's: Flickable ignores one that is not.
        QTest::lastMouseTimestamp += 50;
        wheel.setTimestamp(ulong(QTest::lastMouseTimestamp));
        QGuiApplication::sendEvent(w, &wheel);
        spin(30);
    }
    return inside();
}

void AccountScreensWorld::click(QQuickItem *item)
{
    waitForFrames();
    scrollTo(item);
    clickAt(item, QPointF(item->width() / 2, item->height() / 2));
}

void AccountScreensWorld::waitForFrames(int frames)
{
    // Layouts settle in the polish before a frame: positions read earlier may still be the old ones.
    QQuickWindow *w = _window->window();
    // Counted through a direct connection to frameSwapped, which may fire on the render thread,
    // hence atomic.
    std::atomic<int> swapped = 0;
    const QMetaObject::Connection c = QObject::connect(
        w, &QQuickWindow::frameSwapped, w, [&swapped] { ++swapped; }, Qt::DirectConnection);
    for (int i = 0; i < frames; ++i) {
        const int before = swapped;
        w->update();
        // Each frame waits at most 2000 ms, so a window that does not render only delays the
        // caller.
        spinUntil([&] { return swapped > before; }, 2000);
    }
    QObject::disconnect(c);
}

void AccountScreensWorld::clickAt(QQuickItem *item, QPointF at)
{
    waitForFrames();
    // Scrolls only when the point lies within the item's height. A point above or below the item
    // is clicked where it is now.
    if (at.y() >= 0 && at.y() <= item->height())
        scrollTo(item);
    // A press on a list still moving only stops it, as under a real hand: wait for it to rest.
    spinUntil(
        [item] {
            for (QQuickItem *p = item; p; p = p->parentItem()) {
                if (p->property("moving").toBool())
                    return false;
            }
            return true;
        },
        3000);
    const QPoint point = item->mapToScene(at).toPoint();
    QTest::mouseMove(_window->window(), point);
    QTest::mouseClick(_window->window(), Qt::LeftButton, {}, point);
    spin(10);
}

bool AccountScreensWorld::focusField(const QString &objectName, bool selectAll)
{
    QQuickItem *field = find(objectName);
    if (!shown(field))
        return false;
    waitForFrames();
    // The field's box is its first 48 px; a helper line may sit under it.
    clickAt(field, QPointF(field->width() / 3, 24));
    if (!field->hasActiveFocus())
        return false;
    if (selectAll)
        key(Qt::Key_A, Qt::ControlModifier);
    return true;
}

void AccountScreensWorld::type(const QString &text)
{
    for (QChar c : text) {
        // Printable ASCII goes through keyClick with a char, which yields a matching key code.
        // Anything else, such as é, goes as Key_unknown carrying only the text.
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            QTest::keyClick(_window->window(), char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, _window->window(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

void AccountScreensWorld::paste(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    key(Qt::Key_V, Qt::ControlModifier);
}

void AccountScreensWorld::key(Qt::Key k, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(_window->window(), k, modifiers);
}

bool AccountScreensWorld::fill(const QString &objectName, const QString &text)
{
    if (!focusField(objectName, true))
        return false;
    if (text.isEmpty())
        key(Qt::Key_Delete);
    else
        type(text);
    // Success is judged by the field's text afterwards, so a field that rewrites its input reports
    // false.
    return textOf(objectName) == text;
}

QString AccountScreensWorld::textOf(const QString &objectName)
{
    QQuickItem *item = find(objectName);
    return item ? item->property("text").toString() : QString();
}

void AccountScreensWorld::chooseSegment(const QString &objectName, int index)
{
    QQuickItem *choice = find(objectName);
    if (!choice)
        return;
    const int count = choice->property("count").toInt();
    // Segments are taken as equal widths: with count 3 and width 300, index 1 clicks at x =
    // 300*1.5/3 = 150.
    clickAt(choice, QPointF(choice->width() * (index + 0.5) / count, choice->height() / 2));
}

bool AccountScreensWorld::waitForLocation(const QString &location, int limitMs)
{
    return spinUntil([&] { return router().location() == location; }, limitMs);
}

void AccountScreensWorld::settle()
{
    // Skips the wait when MailSync was never created, rather than creating it through get.
    if (!app.container.created<MailSync>())
        return;
    auto sync = app.container.get<MailSync>();
    QDeadlineTimer deadline(30000);
    for (const EmailAccount &account : accounts()) {
        // One 30 s deadline covers all accounts together, checked every 10 ms.
        while (sync->isSyncing(account.id) && !deadline.hasExpired())
            QTest::qWait(10);
    }
}

} // namespace velmo::test
