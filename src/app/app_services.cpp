/*
 * Sets up the app's service container. registerAppServices registers each service's provider in
 * groups, and makeAppRouter builds the router from the accounts' state. openAppStores opens the
 * asynchronous stores and puts them in place of the registered ones. runToEnd drives a task to its
 * end on a local event loop and rethrows whatever the task threw.
 */
#include "app/app_services.h"

#include "core/analytics/analytics.h"
#include "core/container/service_container.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "core/settings/settings_controllers.h"
#include "features/accounts/data/account_manager.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/data/google_auth.h"
#include "features/accounts/data/relay_client.h"
#include "features/accounts/data/relay_oauth.h"
#include "features/accounts/data/relay_registrar.h"
#include "features/accounts/data/service_endpoints.h"
#include "features/agent/data/agent_access.h"
#include "features/agent/data/mail_tools.h"
#include "features/compose/data/mail_sender.h"
#include "features/compose/data/outbox_controller.h"
#include "features/mail/data/classification_service.h"
#include "features/mail/data/mail_actions.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_database.h"
#include "features/mail/data/mail_gateway.h"
#include "features/mail/data/mail_live_updates.h"
#include "features/mail/data/mail_storage.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/message_loader.h"
#include "features/mail/data/pending_actions.h"
#include "features/mail/presentation/mail_screen_state.h"
#include "features/notifications/data/desktop_notifications.h"
#include "features/notifications/data/notification_settings.h"
#include "features/notifications/data/push_key_store.h"
#include "features/notifications/data/push_messaging.h"
#include "features/pairing/data/pairing_service.h"
#include "ui/controls/snack_bar_messenger.h"
#include "ui/navigation/app_router.h"

#include <QEventLoop>

namespace velmo {

std::shared_ptr<AppRouter> makeAppRouter(ServiceContainer &c)
{
    std::shared_ptr<AccountsController> accounts = c.get<AccountsController>();
    // The router starts knowing whether any account exists; the connection below keeps it in step.
    auto router = std::make_shared<AppRouter>(!accounts->state().isEmpty());
    QObject::connect(accounts.get(), &AccountsController::changed, router.get(),
                     [r = router.get(), list = std::weak_ptr<AccountsController>(accounts)] {
                         if (const auto a = list.lock())
                             r->setHasAccounts(!a->state().isEmpty());
                     });
    return router;
}

void registerAppServices(ServiceContainer &c)
{
    // Stores and settings.
    providePreferences(c);
    provideSecureStore(c);
    provideSettingsControllers(c);
    provideDatabase(c);
    // Accounts and the relay.
    provideServiceEndpoints(c);
    provideRelayClient(c);
    provideRelayRegistrar(c);
    provideRelayOAuth(c);
    provideGoogleAuth(c);
    provideAccounts(c);
    providePairingService(c);
    // Mail.
    provideMailCache(c);
    provideClassificationService(c);
    provideMailGateway(c);
    providePendingActions(c);
    provideMailSync(c);
    provideMailLiveUpdates(c);
    provideMailStorage(c);
    provideMessageLoader(c);
    provideMailActions(c);
    provideMailScreenState(c);
    // Sending.
    provideMailSender(c);
    provideOutbox(c);
    // Notifications and push.
    provideNotificationSettings(c);
    provideDesktopNotifications(c);
    providePushKeyStore(c);
    providePushMessaging(c);
    // Agents.
    provideMailTools(c);
    provideAgentAccess(c);
    // The window.
    provideSnackBarMessenger(c);
    // The router's factory reads AccountsController from this container when it runs.
    provideAppRouter(c, &makeAppRouter);
}

QCoro::Task<> openAppStores(ServiceContainer &container)
{
    // Each await ends before the next starts, so the opens run one after another.
    co_await Analytics::start();
    std::shared_ptr<PreferencesStore> preferences = co_await PreferencesStore::open();
    std::shared_ptr<Database> database = co_await MailDatabase::open();
    // The overrides come only after both opens succeeded, so a throw from either leaves the
    // registered stores in the container.
    container.override<PreferencesStore>(std::move(preferences));
    container.override<Database>(std::move(database));
}

void runToEnd(QCoro::Task<> task)
{
    QEventLoop loop;
    std::exception_ptr failure;
    bool done = false;
    // QCoro's own waitFor never returns from a task that throws; this loop ends either way.
    auto drive = [](QCoro::Task<> inner, std::exception_ptr &failure, bool &done, QEventLoop &loop) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    // The task starts at once and is kept in driving until this function returns.
    QCoro::Task<> driving = drive(std::move(task), failure, done, loop);
    // When the task finished without suspending, quit() already ran before any loop, and exec()
    // would wait for a quit that already happened; done skips it.
    if (!done)
        loop.exec();
    // Rethrown after the loop, so the caller sees the task's exception as if the task had run
    // inline.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace velmo
