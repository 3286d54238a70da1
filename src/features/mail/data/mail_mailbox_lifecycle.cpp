/*
 * Carries out the mail side of a mailbox's login change, its first sync and its removal, fetching
 * each service from the container at the moment it is used. Removal runs in two stages. removing()
 * puts a hold on syncing, drops the connections and deletes the cached mail, and it lifts the hold
 * again if any step fails. removed() later clears whatever is left and then lifts the hold.
 */
#include "features/mail/data/mail_mailbox_lifecycle.h"

#include "core/async/async.h"
#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "core/settings/preferences_store.h"
#include "features/accounts/data/accounts_log.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_gateway.h"
#include "features/mail/data/mail_live_updates.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/sync_status.h"

#include <utility>

namespace velmo {

MailMailboxLifecycle::MailMailboxLifecycle(ServiceContainer &container) : _container(container)
{
}

QCoro::Task<> MailMailboxLifecycle::loginChanged(EmailAccount account)
{
    auto gateway = _container.get<MailGateway>();
    co_await gateway->close(account.id);
    // Only an already created MailLiveUpdates is told, so a login change never builds that service
    // just to notify it.
    if (_container.created<MailLiveUpdates>())
        _container.get<MailLiveUpdates>()->accountAdded(account);
}

void MailMailboxLifecycle::startFirstSync(EmailAccount account)
{
    startDetached(_container.get<MailSync>()->syncAccount(std::move(account)), lcAccounts(),
                  QStringLiteral("first sync"));
}

QCoro::Task<> MailMailboxLifecycle::removing(QString accountId)
{
    auto sync = _container.get<MailSync>();
    // The hold goes on first, before any connection is closed or any mail is deleted.
    sync->setRemoving(accountId, true);
    std::exception_ptr failure;
    try {
        auto gateway = _container.get<MailGateway>();
        co_await gateway->close(accountId);
        co_await sync->settled(accountId);
        // A pass under way may have connected again before it saw the hold.
        co_await gateway->close(accountId);
        auto cache = _container.get<MailCache>();
        co_await cache->deleteAccount(accountId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The account stays, with its mail as it was: it syncs again.
        sync->setRemoving(accountId, false);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> MailMailboxLifecycle::removed(QString accountId)
{
    auto sync = _container.get<MailSync>();
    // Each step below catches and logs its own failure, so the status, the preference mark and the
    // hold are still cleared when the cache or the gateway fails.
    try {
        // Whatever another service wrote for it since (a body it was saving) goes too.
        auto cache = _container.get<MailCache>();
        co_await cache->deleteAccount(accountId);
    } catch (...) {
        logFailure(lcAccounts(), QStringLiteral("cached mail of a removed account"), std::current_exception());
    }
    try {
        // Nor does a connection opened meanwhile stay (a screen's fetch).
        co_await _container.get<MailGateway>()->close(accountId);
    } catch (...) {
        logFailure(lcAccounts(), QStringLiteral("connections of a removed account"), std::current_exception());
    }
    _container.get<SyncStatusController>()->forget(accountId);
    auto preferences = _container.get<PreferencesStore>();
    // The mark is keyed by the account id, so only this account's mark is removed.
    const QString importMark = MailSync::kContactsImportedPrefix + accountId;
    co_await preferences->remove(importMark);
    // The hold is lifted last, after every other trace of the account is gone.
    sync->setRemoving(accountId, false);
}

void provideMailboxLifecycle(ServiceContainer &container)
{
    container.provide<MailboxLifecycle>([](ServiceContainer &c) -> std::shared_ptr<MailboxLifecycle> {
        return std::make_shared<MailMailboxLifecycle>(c);
    });
}

} // namespace velmo
