#pragma once

// The mail's side of adding and removing a mailbox (MailboxLifecycle), over the container's
// MailGateway, MailLiveUpdates, MailSync, MailCache, SyncStatusController and PreferencesStore,
// read at each use.

#include "features/accounts/data/mailbox_lifecycle.h"

namespace velmo {

class ServiceContainer;

class MailMailboxLifecycle final : public MailboxLifecycle {
public:
    explicit MailMailboxLifecycle(ServiceContainer &container);

    QCoro::Task<> loginChanged(EmailAccount account) override;
    void startFirstSync(EmailAccount account) override;
    QCoro::Task<> removing(QString accountId) override;
    QCoro::Task<> removed(QString accountId) override;

private:
    ServiceContainer &_container;
};

// Registers MailboxLifecycle as a MailMailboxLifecycle (provideMailSync calls it).
void provideMailboxLifecycle(ServiceContainer &container);

} // namespace velmo
