#include "app/mail_runtime.h"

#include "app/app_root.h"
#include "core/async/async.h"
#include "core/async/guarded.h"
#include "core/async/held_work.h"
#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "core/settings/preferences_store.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/data/relay_registrar.h"
#include "features/accounts/data/web_accounts.h"
#include "features/agent/data/agent_access.h"
#include "features/compose/data/outbox_controller.h"
#include "features/mail/data/mail_gateway.h"
#include "features/mail/data/mail_live_updates.h"
#include "features/mail/data/mail_sync.h"
#include "features/notifications/data/desktop_notifications.h"
#include "features/notifications/data/push_messaging.h"
#include "ui/app_clock.h"
#include "ui/navigation/app_router.h"
#include "ui/navigation/app_routes.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickWindow>

Q_LOGGING_CATEGORY(lcRuntime, "velmo.runtime")

namespace velmo {

namespace {

// Starts one piece of background work; a service that cannot even be made is logged like a
// failure of the work, and the rest goes on. The work holds the app's services until it ends:
// the window may go first (a close, a test's end) while a relay call or a keyring job is out.
template<typename T, typename F>
void startWith(const QString &what, F work)
{
    auto run = [](QString what, F work) -> QCoro::Task<> {
        HeldWork held(holdServices(ServiceContainer::instance()));
        std::shared_ptr<T> service = ServiceContainer::instance().get<T>();
        held.service = service;
        co_await work(std::move(service));
    };
    startDetached(run(what, std::move(work)), lcRuntime(), what);
}

QList<EmailAccount> currentAccounts()
{
    return ServiceContainer::instance().get<AccountsController>()->state();
}

} // namespace

MailRuntime::MailRuntime(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, false);
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, &MailRuntime::_platformLifecycle);
    try {
        // The notification service starts out "not in front"; the app is in front when it starts.
        container().get<DesktopNotifications>()->setForeground(true);
        auto accounts = container().get<AccountsController>();
        connect(accounts.get(), &AccountsController::changed, this, &MailRuntime::_accountsChanged);
    } catch (...) {
        logFailure(lcRuntime(), QStringLiteral("запуск фоновой работы"), std::current_exception());
    }
    // Made with a parent already in a window: no scene change will tell us.
    if (window())
        _watchWindow(window());
}

MailRuntime::~MailRuntime()
{
    _pollTimer.reset();
    disconnect(_firstFrame);
    disconnect(_visibility);
}

ServiceContainer &MailRuntime::container()
{
    return ServiceContainer::instance();
}

void MailRuntime::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange)
        _watchWindow(value.window);
    QQuickItem::itemChange(change, value);
}

void MailRuntime::_watchWindow(QQuickWindow *window)
{
    disconnect(_visibility);
    _window = window;
    if (!window)
        return;
    _visibility = connect(window, &QWindow::visibilityChanged, this, &MailRuntime::_platformLifecycle);
    if (_startScheduled)
        return;
    _startScheduled = true;
    // Once, after the next frame is on screen. frameSwapped may come from the render thread.
    _firstFrame = connect(
        window, &QQuickWindow::frameSwapped, this,
        [this] {
            disconnect(_firstFrame);
            // Two frames may be swapped before the first of these queued calls runs: one start.
            if (_startBegun)
                return;
            // Its waits hold the services: the shell may go while the notification set-up is out.
            startHolding(container(), nullptr, _start(), lcRuntime(), QStringLiteral("запуск фоновой работы"));
        },
        Qt::QueuedConnection);
    window->update();
}

QCoro::Task<> MailRuntime::_start()
{
    const QPointer<MailRuntime> self(this);
    _startBegun = true;
    // Compose requests from outside the app: this build has no such hook.

    co_await guarded(self, _setupDesktopNotifications());

    startWith<AgentAccess>(QStringLiteral("доступ для агентов"), [](auto s) { return s->restore(); });
    startWith<RelayRegistrar>(QStringLiteral("регистрация установки"), [](auto s) { return s->syncInstallation(); });
    startWith<WebAccounts>(QStringLiteral("ящики с телефона"),
                           [](std::shared_ptr<WebAccounts> s) -> QCoro::Task<> { co_await s->refresh(); });
    startWith<MailSync>(QStringLiteral("синхронизация"), [](auto s) { return s->syncAll(); });

    if (_active) {
        container().get<MailLiveUpdates>()->watch(currentAccounts());
        _startPolling();
    }

    co_await guarded(self, _setupPush());
    _started = true;
    Q_EMIT startedChanged();
}

QCoro::Task<> MailRuntime::_setupDesktopNotifications()
{
    const QPointer<MailRuntime> self(this);
    std::shared_ptr<DesktopNotifications> notifications = container().get<DesktopNotifications>();
    // No tap handler of ours: the service keeps the first one it was given for the whole run, and
    // a later shell's runtime would never hear of taps. Taps reach whichever runtime is alive
    // through `tapped`.
    co_await guarded(self, notifications->initialize({}));
    connect(notifications.get(), &DesktopNotifications::tapped, this, &MailRuntime::open);
    std::shared_ptr<MailSync> sync = container().get<MailSync>();
    DesktopNotifications *service = notifications.get();
    connect(sync.get(), &MailSync::newMail, this, [service](const NewMail &mail) { service->newMail(mail); });
}

QCoro::Task<> MailRuntime::_setupPush()
{
    const QPointer<MailRuntime> self(this);
    std::shared_ptr<PushMessaging> push = container().get<PushMessaging>();
    const bool ready = co_await guarded(self, push->ensureReady());
    if (!ready)
        co_return;
    connect(push.get(), &PushMessaging::taps, this, &MailRuntime::open);
    connect(push.get(), &PushMessaging::messages, this, &MailRuntime::received);
    connect(push.get(), &PushMessaging::tokenRefreshes, this, [](const QString &token) {
        startWith<RelayRegistrar>(QStringLiteral("push-токен"), [token](auto s) { return s->updatePushToken(token); });
    });

    std::shared_ptr<PreferencesStore> preferences = container().get<PreferencesStore>();
    if (preferences->getBool(kPushPermissionAsked) != true) {
        // Marked before asking: the question comes once per installation, whatever the answer.
        co_await guarded(self, preferences->setBool(kPushPermissionAsked, true));
        co_await guarded(self, push->requestPermission());
    }
    const std::optional<QString> token = co_await guarded(self, push->token());
    std::shared_ptr<RelayRegistrar> registrar = container().get<RelayRegistrar>();
    co_await guarded(self, registrar->updatePushToken(token));
    const std::optional<MailPush> launch = co_await guarded(self, push->launchPush());
    if (launch)
        open(*launch);
}

void MailRuntime::_startPolling()
{
    _pollTimer = appClock(container()).singleShot(kPollMs, [this] { _pollTick(); });
}

void MailRuntime::_pollTick()
{
    _startPolling();
    startWith<MailSync>(QStringLiteral("синхронизация по таймеру"), [](auto s) { return s->syncAll(); });
}

void MailRuntime::_accountsChanged()
{
    if (!_active)
        return; // the next resume watches them
    try {
        container().get<MailLiveUpdates>()->watch(currentAccounts());
    } catch (...) {
        logFailure(lcRuntime(), QStringLiteral("наблюдение за входящими"), std::current_exception());
    }
}

MailRuntime::Lifecycle MailRuntime::lifecycleOf(Qt::ApplicationState state, bool minimised)
{
    switch (state) {
    case Qt::ApplicationSuspended:
        return Lifecycle::paused;
    case Qt::ApplicationHidden:
        return Lifecycle::hidden;
    case Qt::ApplicationInactive:
        return minimised ? Lifecycle::hidden : Lifecycle::inactive;
    case Qt::ApplicationActive:
        break;
    }
    return minimised ? Lifecycle::hidden : Lifecycle::resumed;
}

void MailRuntime::_platformLifecycle()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    const bool minimised = _window && _window->visibility() == QWindow::Minimized;
    setLifecycle(lifecycleOf(app->applicationState(), minimised));
}

void MailRuntime::setLifecycle(Lifecycle lifecycle)
{
    if (lifecycle == _lifecycle)
        return;
    _lifecycle = lifecycle;
    _foreground = lifecycle == Lifecycle::resumed;
    try {
        container().get<DesktopNotifications>()->setForeground(_foreground);
        // Before the first frame nothing runs yet; the start-up sequence does it all then.
        if (!_startBegun) {
            _active = lifecycle != Lifecycle::paused;
            Q_EMIT lifecycleChanged();
            return;
        }
        switch (lifecycle) {
        case Lifecycle::resumed:
            _active = true;
            startWith<MailSync>(QStringLiteral("синхронизация при возвращении"), [](auto s) { return s->syncAll(); });
            container().get<MailLiveUpdates>()->watch(currentAccounts());
            _startPolling();
            break;
        case Lifecycle::paused:
            _active = false;
            _pollTimer.reset();
            startWith<OutboxController>(QStringLiteral("отправка перед паузой"),
                                        [](auto s) { return s->sendAllScheduled(); });
            startWith<MailLiveUpdates>(QStringLiteral("остановка наблюдения"), [](auto s) { return s->stopAll(); });
            startWith<MailGateway>(QStringLiteral("закрытие соединений"), [](auto s) { return s->closeAll(); });
            break;
        case Lifecycle::inactive:
        case Lifecycle::hidden:
            break;
        }
    } catch (...) {
        logFailure(lcRuntime(), QStringLiteral("смена состояния приложения"), std::current_exception());
    }
    Q_EMIT lifecycleChanged();
}

void MailRuntime::open(const MailPush &push)
{
    QString location;
    if (push.isReauth() && push.accountId)
        location = AppRoutes::accountSettings(*push.accountId);
    else if (push.isBrowser())
        location = QStringLiteral("/settings/browsers");
    else if (push.hasMessage())
        location = AppRoutes::message(MessageRef(*push.accountId, *push.mailbox, *push.uid));
    else
        return;
    container().get<AppRouter>()->push(location);
    // A tap comes from outside the window: bring it forward (a window hidden for the quit stays so).
    if (_window && _window->isVisible()) {
        if (_window->visibility() == QWindow::Minimized)
            _window->showNormal();
        _window->raise();
        _window->requestActivate();
    }
}

void MailRuntime::received(const MailPush &push)
{
    if (!push.accountId)
        return;
    const std::optional<EmailAccount> account = container().get<AccountsController>()->byId(*push.accountId);
    if (!account)
        return;
    const EmailAccount target = *account;
    startWith<MailSync>(QStringLiteral("синхронизация по push"), [target](auto s) { return s->syncAccount(target); });
}

} // namespace velmo
