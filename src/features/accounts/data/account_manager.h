#pragma once

// Adds, changes and removes mailboxes across the services: the account list and secrets, the
// pooled connections, the synchronisation, the cache and the relay. Reads the services from the
// container at each use.

#include "features/accounts/domain/account_secret.h"
#include "features/accounts/domain/email_account.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace velmo {

class ServiceContainer;

class AccountManager {
public:
    explicit AccountManager(ServiceContainer &container);

    // Stores (or merges) the account with its secret, drops its pooled connection so the next
    // operation logs in anew, starts its first sync and reports "account_added".
    QCoro::Task<EmailAccount> add(EmailAccount account, std::shared_ptr<const AccountSecret> secret);
    // A mailbox held by the relay: no secret of its own.
    QCoro::Task<EmailAccount> addKnown(EmailAccount account);
    QCoro::Task<> update(EmailAccount account);
    // Tells the relay; closes the account's connection, waits for its running sync and deletes
    // its cached mail in one transaction while no sync may write for it; then takes it out of the
    // list (and its secret), and its sync status and contacts-import mark go. A failed deletion
    // fails the removal with the account and its mail as they were.
    QCoro::Task<> remove(QString id);

private:
    ServiceContainer &_container;
};

// Registers AccountRepository, AccountsController, CredentialsService (tokens from GoogleAuth and
// RelayOAuth), AccountSetup, AccountManager and WebAccounts.
void provideAccounts(ServiceContainer &container);

} // namespace velmo
