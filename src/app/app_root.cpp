#include "app/app_root.h"

#include "app/outbox_listener.h"
#include "core/async/async.h"
#include "core/async/held_work.h"
#include "core/logging/log.h"
#include "features/compose/data/outbox_controller.h"
#include "features/mail/data/mail_gateway.h"
#include "features/mail/data/mail_live_updates.h"
#include "features/mail/data/mail_sync.h"
#include "ui/app_clock.h"
#include "ui/controls/button_accessible.h"
#include "ui/controls/password_accessible.h"
#include "ui/controls/snack_bar_messenger.h"
#include "ui/controls/switch_accessible.h"
#include "ui/navigation/app_router.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

#include <algorithm>

Q_LOGGING_CATEGORY(lcAppRoot, "velmo.app")

namespace velmo {

AppRoot::AppRoot(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemIsFocusScope, true);
    setAcceptedMouseButtons(Qt::BackButton);
    installSwitchAccessibility();
    installPasswordAccessibility();
    installButtonAccessibility();
    // Made with a parent already in a window: no scene change will tell us.
    if (window())
        _watchWindow(window());
}

namespace {

bool isPopup(const QObject *object)
{
    return object->inherits("QQuickPopup");
}

bool within(const QObject *object, const QObject *ancestor)
{
    for (const QObject *o = object; o; o = o->parent())
        if (o == ancestor)
            return true;
    return false;
}

// Every popup still open closes at once, without its exit transition: a transition that outlived
// its items (the window's teardown) would write into them while they are destroyed. Popups made
// outside this item (sheets hung on the window's content) go too, while the engine still exists.
void closePopupsNow(QQuickItem *root)
{
    QList<QPointer<QObject>> popups;
    QList<QObject *> candidates = root->findChildren<QObject *>();
    if (QQuickWindow *window = root->window())
        candidates += window->contentItem()->findChildren<QObject *>();
    for (QObject *object : std::as_const(candidates))
        if (isPopup(object) && !popups.contains(object))
            popups.append(object);
    for (const QPointer<QObject> &popup : std::as_const(popups)) {
        if (!popup)
            continue;
        const QMetaObject *meta = popup->metaObject();
        for (const char *transition : {"enter", "exit"}) {
            const QMetaProperty property = meta->property(meta->indexOfProperty(transition));
            if (property.isValid())
                property.write(popup, QVariant(property.metaType()));
        }
        if (popup->property("visible").toBool())
            QMetaObject::invokeMethod(popup, "close");
    }
    for (const QPointer<QObject> &popup : std::as_const(popups))
        if (popup && !within(popup, root))
            delete popup.data();
}

} // namespace

AppRoot::~AppRoot()
{
    closePopupsNow(this);
    // Pages first, while every service they may still touch exists; then the snack bars; then the
    // services, no longer installed as the app's (work still under way holds them until it ends).
    const QList<QQuickItem *> pages = childItems();
    for (QQuickItem *child : pages)
        delete child;
    if (_container)
        _closeConnections();
    _outbox.reset();
    _installation.reset();
    _container.reset();
}

void AppRoot::adopt(std::unique_ptr<ServiceContainer> container,
                    std::unique_ptr<ServiceContainer::ScopedInstance> installation)
{
    _container = std::shared_ptr<ServiceContainer>(std::move(container));
    shareServices(_container);
    _installation = std::move(installation);
    try {
        _outbox = std::make_unique<OutboxListener>(services(), qmlEngine(this));
    } catch (...) {
        logFailure(lcAppRoot(), QStringLiteral("outbox snack bars"), std::current_exception());
    }
}

namespace {
QCoro::Task<> logOut(std::shared_ptr<MailLiveUpdates> live, std::shared_ptr<MailGateway> gateway,
                     std::shared_ptr<MailSync> sync)
{
    if (live)
        co_await live->stopAll();
    // No new connection from here on: a pass a watcher started just before fails at its next
    // command and ends here, not later on a database that has gone (its frames would be lost).
    if (gateway)
        co_await gateway->shutDown();
    if (sync)
        co_await sync->settledAll();
}
} // namespace

void AppRoot::_closeConnections()
{
    // Before the services end, while the event loop still runs (the pages are gone, so nothing but
    // the connections runs in it): a watch or a session left open would end with the process,
    // without its LOGOUT and halfway through its await.
    ServiceContainer &c = services();
    try {
        std::shared_ptr<MailLiveUpdates> live = c.created<MailLiveUpdates>() ? c.get<MailLiveUpdates>() : nullptr;
        std::shared_ptr<MailGateway> gateway = c.created<MailGateway>() ? c.get<MailGateway>() : nullptr;
        std::shared_ptr<MailSync> sync = c.created<MailSync>() ? c.get<MailSync>() : nullptr;
        if (!live && !gateway && !sync)
            return;
        QCoro::Task<> out = logOut(std::move(live), std::move(gateway), std::move(sync));
        QCoro::waitFor(
            withTimeout(Clock::system(), kQuitLogoutMs, std::move(out), {}, QStringLiteral("выход из ящиков")));
    } catch (...) {
        logFailure(lcAppRoot(), QStringLiteral("выход из ящиков"), std::current_exception());
    }
}

ServiceContainer &AppRoot::services() const
{
    return _container ? *_container : ServiceContainer::instance();
}

AppRouter *AppRoot::router() const
{
    try {
        return services().get<AppRouter>().get();
    } catch (...) {
        logFailure(lcAppRoot(), QStringLiteral("router"), std::current_exception());
        return nullptr;
    }
}

SnackBarMessenger *AppRoot::messenger() const
{
    try {
        return services().get<SnackBarMessenger>().get();
    } catch (...) {
        logFailure(lcAppRoot(), QStringLiteral("snack bars"), std::current_exception());
        return nullptr;
    }
}

void AppRoot::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange)
        _watchWindow(value.window);
    QQuickItem::itemChange(change, value);
}

void AppRoot::_watchWindow(QQuickWindow *window)
{
    if (_window)
        _window->removeEventFilter(this);
    disconnect(_focusWatch);
    _window = window;
    if (!window)
        return;
    window->installEventFilter(this);
    // A closed popup hands the focus to the window's own root item, where keys reach no page and no
    // back action: it comes back here.
    _focusWatch = connect(window, &QQuickWindow::activeFocusItemChanged, this, [this] {
        if (_window && _window->activeFocusItem() == _window->contentItem())
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (_window && _window->activeFocusItem() == _window->contentItem() && isVisible())
                        forceActiveFocus();
                },
                Qt::QueuedConnection);
    });
}

bool AppRoot::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && event->type() == QEvent::Close) {
        if (_closing == Closing::allowed || _mayClose())
            return false;
        event->ignore();
        return true;
    }
    return QQuickItem::eventFilter(watched, event);
}

bool AppRoot::_mayClose()
{
    if (_closing == Closing::delivering)
        return false;
    AppRouter *r = services().created<AppRouter>() ? router() : nullptr;
    if (r && r->refuseQuit()) {
        // The page asks the user; once it went, the close goes on by itself.
        connect(r, &AppRouter::quitResumed, this, &AppRoot::_closeAgain, Qt::UniqueConnection);
        return false;
    }
    ServiceContainer &c = services();
    if (!c.created<OutboxController>())
        return true;
    std::shared_ptr<OutboxController> outbox = c.get<OutboxController>();
    // A failed entry gets one more try too; what still does not go is kept for the next start.
    const bool waiting = std::any_of(outbox->state().cbegin(), outbox->state().cend(),
                                     [](const OutboxEntryPtr &e) { return e->status() != OutboxStatus::sent; });
    if (!waiting && !outbox->delivering())
        return true;
    _closing = Closing::delivering;
    Q_EMIT quittingChanged();
    startDetached(_deliverThenClose(_window), lcAppRoot(), QStringLiteral("отправка перед выходом"));
    return false;
}

void AppRoot::_closeAgain()
{
    // A turn later: the page that held the close is still on its way out.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (_window && _closing == Closing::open)
                _window->close();
        },
        Qt::QueuedConnection);
}

QCoro::Task<> AppRoot::_deliverThenClose(QPointer<QQuickWindow> window)
{
    const QPointer<AppRoot> self(this);
    ServiceContainer &c = services();
    std::shared_ptr<OutboxController> outbox = c.get<OutboxController>();
    std::shared_ptr<SnackBarMessenger> messenger = c.get<SnackBarMessenger>();
    Clock &clock = appClock(c);
    // Started first: its bars ("Отправляем…") come before the one that says why the window waits.
    QCoro::Task<bool> delivery = outbox->deliverBeforeQuit(OutboxController::kQuitWaitMs);
    const qsizetype count = std::count_if(outbox->state().cbegin(), outbox->state().cend(),
                                          [](const OutboxEntryPtr &e) { return e->status() == OutboxStatus::sending; });
    // Only a Sent copy still under way: nothing to tell.
    if (count > 0) {
        messenger->showText(count > 1 ? QStringLiteral("Отправляем письма перед закрытием…")
                                      : QStringLiteral("Отправляем письмо перед закрытием…"),
                            kQuitNoticeMs + 1000);
        // The user reads it; then out of their way while the mail goes; the app ends once it went.
        QCoro::Task<> notice = sleep(clock, kQuitNoticeMs);
        co_await std::move(notice);
    }
    if (self && window)
        window->hide();
    const bool all = co_await std::move(delivery);
    if (!all)
        qCWarning(lcAppRoot) << "closing with outbox mail still under way";
    if (!self || !window)
        co_return;
    _closing = Closing::allowed;
    window->close();
}

void AppRoot::keyPressEvent(QKeyEvent *event)
{
    const bool back = (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
        || (event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier) || event->key() == Qt::Key_Back;
    if (!back) {
        QQuickItem::keyPressEvent(event);
        return;
    }
    if (AppRouter *r = router())
        r->maybePop();
    event->accept();
}

void AppRoot::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::BackButton) {
        QQuickItem::mousePressEvent(event);
        return;
    }
    if (AppRouter *r = router())
        r->maybePop();
    event->accept();
}

} // namespace velmo
