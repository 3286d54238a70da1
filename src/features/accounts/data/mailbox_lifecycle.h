#pragma once

// What adding and removing a mailbox means to the mail it holds: its pooled connection, its live
// watcher, its synchronisation, its cache. The mail feature provides it (provideMailSync), so that
// the account manager (a lower place) never includes that feature.

#include "features/accounts/domain/email_account.h"

#include <QCoroTask>
#include <QString>

namespace velmo {

class MailboxLifecycle {
public:
    virtual ~MailboxLifecycle() = default;
    // The login changed: the pooled connection is dropped, so the next operation logs in anew, and
    // a watcher that gave up on the old login watches again with the new one.
    virtual QCoro::Task<> loginChanged(EmailAccount account) = 0;
    // Starts the first synchronisation in the background (failures are logged).
    virtual void startFirstSync(EmailAccount account) = 0;
    // The mailbox is out of the account list: its connection is closed, its running sync is waited
    // for, then its cached mail, sync status and contacts-import mark go.
    virtual QCoro::Task<> removed(QString accountId) = 0;
};

} // namespace velmo
