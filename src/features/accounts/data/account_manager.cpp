/*
 * Adds, updates and removes accounts by calling AccountsController, MailboxLifecycle,
 * RelayRegistrar and Analytics in a fixed order, and fetches each service from the container at
 * the moment it is needed. The anonymous-namespace helpers let the lambdas registered in
 * provideAccounts hold only a container pointer. Those lambdas look up GoogleAuth, RelayOAuth or
 * AccountManager only when a token refresh or a web hook actually runs. So the container must
 * outlive the CredentialsService and WebAccounts it builds.
 */
#include "features/accounts/data/account_manager.h"

#include "core/analytics/analytics.h"
#include "core/async/async.h"
#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/account_setup.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/data/accounts_log.h"
#include "features/accounts/data/credentials_service.h"
#include "features/accounts/data/google_auth.h"
#include "features/accounts/data/mailbox_lifecycle.h"
#include "features/accounts/data/relay_oauth.h"
#include "features/accounts/data/relay_registrar.h"
#include "features/accounts/data/web_accounts.h"

namespace velmo {

namespace {

// "password", "oauthGoogle", "oauthRelay": the value's name, not its wire string.
QString authName(AuthMethod method)
{
    // Each enumerator has its own case; the return after the switch only catches a value outside
    // the three, which is reported as "password".
    switch (method) {
    case AuthMethod::password:
        return QStringLiteral("password");
    case AuthMethod::oauthGoogle:
        return QStringLiteral("oauthGoogle");
    case AuthMethod::oauthRelay:
        return QStringLiteral("oauthRelay");
    }
    return QStringLiteral("password");
}

// Looks up GoogleAuth on every call and wraps the fresh value in a shared pointer to const, the
// shape OAuthRefreshers::refreshGoogle expects.
QCoro::Task<std::shared_ptr<const GoogleSecret>> refreshGoogle(ServiceContainer *container,
                                                               std::shared_ptr<const GoogleSecret> secret)
{
    auto google = container->get<GoogleAuth>();
    GoogleSecret fresh = co_await google->refresh(*secret);
    co_return std::make_shared<const GoogleSecret>(std::move(fresh));
}

QCoro::Task<OAuthAccess> relayAccessToken(ServiceContainer *container, EmailAccount account)
{
    auto relay = container->get<RelayOAuth>();
    OAuthAccess access = co_await relay->accessToken(std::move(account));
    co_return access;
}

// The web hooks go through AccountManager rather than the controller, so a removal still informs
// the relay and clears cached mail.
QCoro::Task<> removeThroughManager(ServiceContainer *container, QString id)
{
    co_await container->get<AccountManager>()->remove(std::move(id));
}

// As with removal, adding through AccountManager also starts the first sync, which a bare
// controller add would not.
QCoro::Task<> addKnownThroughManager(ServiceContainer *container, EmailAccount account)
{
    co_await container->get<AccountManager>()->addKnown(std::move(account));
}

} // namespace

AccountManager::AccountManager(ServiceContainer &container) : _container(container)
{
}

// The controller stores the account first, writing any secret before the list. loginChanged is
// then awaited before the first sync starts, so the sync cannot reuse a connection made with the
// old login. If any earlier step throws, no analytics event is sent.
QCoro::Task<EmailAccount> AccountManager::add(EmailAccount account, std::shared_ptr<const AccountSecret> secret)
{
    auto accounts = _container.get<AccountsController>();
    const EmailAccount stored = co_await accounts->add(std::move(account), std::move(secret));
    auto mail = _container.get<MailboxLifecycle>();
    co_await mail->loginChanged(stored);
    // Not awaited: add returns once the sync has started, not when it finishes.
    mail->startFirstSync(stored);
    Analytics::Parameters parameters;
    parameters.insert(QStringLiteral("provider"), stored.provider.id());
    parameters.insert(QStringLiteral("auth"), authName(stored.auth));
    Analytics::event(QStringLiteral("account_added"), parameters);
    co_return stored;
}

QCoro::Task<EmailAccount> AccountManager::addKnown(EmailAccount account)
{
    auto accounts = _container.get<AccountsController>();
    // With a null secret the controller writes no secret and leaves any stored one untouched.
    const std::shared_ptr<const AccountSecret> none;
    const EmailAccount stored = co_await accounts->add(std::move(account), none);
    // Unlike add, no loginChanged call: there is no new secret whose login would need a fresh
    // connection.
    _container.get<MailboxLifecycle>()->startFirstSync(stored);
    co_return stored;
}

QCoro::Task<> AccountManager::update(EmailAccount account)
{
    auto accounts = _container.get<AccountsController>();
    const std::optional<EmailAccount> before = accounts->byId(account.id);
    // True when the id was not listed or its notification switch flipped; for example, before
    // enabled and account disabled gives true, while both enabled gives false and skips the relay.
    const bool switched = !before || before->notificationsEnabled != account.notificationsEnabled;
    // Awaited first, so the preference sync reads the updated list.
    co_await accounts->update(std::move(account));
    if (!switched)
        co_return;
    try {
        // The task runs detached and update does not wait for it; the try only catches what throws
        // while getting the registrar or starting the task.
        startDetached(_container.get<RelayRegistrar>()->syncPreferences(), lcAccounts(),
                      QStringLiteral("notification preferences"));
    } catch (...) {
        logFailure(lcAccounts(), QStringLiteral("notification preferences"), std::current_exception());
    }
}

QCoro::Task<> AccountManager::remove(QString id)
{
    // The relay's part never fails the removal (the registrar logs its own failures).
    try {
        auto registrar = _container.get<RelayRegistrar>();
        co_await registrar->removeAccount(id);
    } catch (...) {
        logFailure(lcAccounts(), QStringLiteral("relay: remove account"), std::current_exception());
    }
    // Its cached mail goes first, in one transaction, while it is still listed: a failure leaves
    // the account with its mail, never mail that no account in the list owns.
    auto mail = _container.get<MailboxLifecycle>();
    co_await mail->removing(id);
    // Holds the controller's failure so that removed still runs before the error is rethrown.
    std::exception_ptr failure;
    try {
        auto accounts = _container.get<AccountsController>();
        co_await accounts->remove(id);
    } catch (...) {
        // The list is without it already (its state changes before the write); the rest follows.
        failure = std::current_exception();
    }
    // Runs whether or not the list removal failed, because the list has already dropped the
    // account by then.
    co_await mail->removed(id);
    if (failure)
        std::rethrow_exception(failure);
}

// Every factory resolves its dependencies from the container it is given. The CredentialsService
// and WebAccounts lambdas keep a pointer to that container for later calls.
void provideAccounts(ServiceContainer &container)
{
    container.provide<AccountRepository>([](ServiceContainer &c) {
        return std::make_shared<AccountRepository>(c.get<PreferencesStore>(), c.get<SecureStore>());
    });
    container.provide<AccountsController>(
        [](ServiceContainer &c) { return std::make_shared<AccountsController>(c.get<AccountRepository>()); });
    container.provide<CredentialsService>([](ServiceContainer &c) {
        ServiceContainer *scope = &c;
        OAuthRefreshers refreshers;
        refreshers.refreshGoogle = [scope](std::shared_ptr<const GoogleSecret> secret) {
            return refreshGoogle(scope, std::move(secret));
        };
        refreshers.relayAccessToken = [scope](EmailAccount account) {
            return relayAccessToken(scope, std::move(account));
        };
        return std::make_shared<CredentialsService>(c.get<AccountRepository>(), refreshers);
    });
    // Built with its default autoconfiguration and the system clock; it depends on no other
    // service.
    container.provide<AccountSetup>([](ServiceContainer &) { return std::make_shared<AccountSetup>(); });
    container.provide<AccountManager>([](ServiceContainer &c) { return std::make_shared<AccountManager>(c); });
    container.provide<WebAccounts>([](ServiceContainer &c) {
        ServiceContainer *scope = &c;
        WebAccounts::Hooks hooks;
        // Reads the controller's current list on every call, so the hook never returns a stale
        // copy.
        hooks.accounts = [scope] { return scope->get<AccountsController>()->state(); };
        hooks.remove = [scope](QString id) { return removeThroughManager(scope, std::move(id)); };
        hooks.addKnown = [scope](EmailAccount account) { return addKnownThroughManager(scope, std::move(account)); };
        return std::make_shared<WebAccounts>(c, hooks);
    });
}

} // namespace velmo
