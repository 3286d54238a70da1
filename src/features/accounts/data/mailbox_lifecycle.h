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
    // The mailbox is about to leave the account list: its connection is closed, no sync runs or
    // starts for it, and its cached mail goes in one transaction. On a failure nothing of it went.
    virtual QCoro::Task<> removing(QString accountId) = 0;
    // The mailbox is out of the account list (after removing()): its sync status and
    // contacts-import mark go, with anything written for it meanwhile.
    virtual QCoro::Task<> removed(QString accountId) = 0;
};

} // namespace velmo
