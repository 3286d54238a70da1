#include "features/mail/data/mail_mailbox_lifecycle.h"

#include "core/async/async.h"
#include "core/container/service_container.h"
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
    if (_container.created<MailLiveUpdates>())
        _container.get<MailLiveUpdates>()->accountAdded(account);
}

void MailMailboxLifecycle::startFirstSync(EmailAccount account)
{
    startDetached(_container.get<MailSync>()->syncAccount(std::move(account)), lcAccounts(),
                  QStringLiteral("first sync"));
}

QCoro::Task<> MailMailboxLifecycle::removed(QString accountId)
{
    auto gateway = _container.get<MailGateway>();
    co_await gateway->close(accountId);
    auto sync = _container.get<MailSync>();
    co_await sync->settled(accountId);
    auto cache = _container.get<MailCache>();
    co_await cache->deleteAccount(accountId);
    _container.get<SyncStatusController>()->forget(accountId);
    auto preferences = _container.get<PreferencesStore>();
    const QString importMark = MailSync::kContactsImportedPrefix + accountId;
    co_await preferences->remove(importMark);
}

void provideMailboxLifecycle(ServiceContainer &container)
{
    container.provide<MailboxLifecycle>([](ServiceContainer &c) -> std::shared_ptr<MailboxLifecycle> {
        return std::make_shared<MailMailboxLifecycle>(c);
    });
}

} // namespace velmo
