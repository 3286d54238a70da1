#pragma once

// Keeps the local account list in step with the mailboxes the relay holds for this installation
// (set up on a phone and shared through a pairing): adds those it lists, removes local relay-held
// ones it no longer lists. Mailboxes set up directly on this computer are never touched, not even
// when the relay lists one with the same address.

#include "core/async/async.h"
#include "features/accounts/domain/email_account.h"
#include "quillbase/relay/relay_contract.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace velmo {

class ServiceContainer;

// The decisions of one refresh, apart from all I/O.
struct RelayAccountPlan {
    // Local relay-held accounts (onRelay) whose id the relay no longer lists, in local order.
    static QStringList staleIds(const QList<EmailAccount> &local, const QList<RelayAccountInfo> &relay);
    // The relay's entries, in its order, that are not local yet: neither a local account has the
    // entry's id, nor does a directly set-up account (no onRelay) have its address (compared
    // trimmed and without regard to case). Adding such an entry would merge the relay's servers
    // into the user's own mailbox and make it relay-held, so that a later refresh removed it.
    static QList<RelayAccountInfo> newEntries(const QList<EmailAccount> &local, const QList<RelayAccountInfo> &relay);
    // The local account for a relay entry; createdAt is `nowMs`.
    static EmailAccount accountFrom(const RelayAccountInfo &info, qint64 nowMs);
};

class WebAccounts {
public:
    // How the refresh reaches the account store: the current list (accountsProvider), and
    // AccountManager's remove and addKnown.
    struct Hooks {
        std::function<QList<EmailAccount>()> accounts;
        std::function<QCoro::Task<>(QString accountId)> remove;
        std::function<QCoro::Task<>(EmailAccount account)> addKnown;
    };

    // Reads RelayRegistrar and RelayClient from the container at each use.
    WebAccounts(ServiceContainer &container, Hooks hooks, Clock &clock = Clock::system());

    // The number of accounts added; 0 when asking the relay failed in any way (logged, nothing
    // changed), an answer without an "accounts" list included. One refresh at a time: callers
    // that arrive meanwhile share it. Failures of the account store pass to the callers; what was
    // removed or added before stays.
    QCoro::Task<int> refresh();

private:
    QCoro::Task<int> _refresh();

    ServiceContainer &_container;
    Hooks _hooks;
    Clock &_clock;
    SingleFlightOne<int> _flight;
};

} // namespace velmo
