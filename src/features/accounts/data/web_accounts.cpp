/*
 * Reconciles the stored accounts with the list the relay returns. RelayAccountPlan decides,
 * without any I/O, which local relay-held ids to drop and which relay entries to add, and
 * WebAccounts carries that out through its Hooks. The relay list is fetched with the secret that
 * RelayRegistrar supplies. Stale accounts are removed first, then the current list is read again
 * to choose the additions.
 */
#include "features/accounts/data/web_accounts.h"

#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "features/accounts/data/relay_client.h"
#include "features/accounts/data/relay_registrar.h"

#include <QSet>

namespace velmo {

namespace {
QString addressKey(const QString &address)
{
    return address.trimmed().toCaseFolded();
}
} // namespace

QStringList RelayAccountPlan::staleIds(const QList<EmailAccount> &local, const QList<RelayAccountInfo> &relay)
{
    QSet<QString> listed;
    for (const RelayAccountInfo &info : relay)
        listed.insert(info.accountId);
    QStringList out;
    // Only accounts marked onRelay are candidates; directly set-up ones stay even when the relay
    // does not list their id.
    for (const EmailAccount &account : local)
        if (account.onRelay && !listed.contains(account.id))
            out.append(account.id);
    return out;
}

QList<RelayAccountInfo> RelayAccountPlan::newEntries(const QList<EmailAccount> &local,
                                                     const QList<RelayAccountInfo> &relay)
{
    // Every local id blocks an entry, but only directly set-up accounts block one by address; a
    // relay-held local account with another id and the same address does not.
    QSet<QString> ids;
    QSet<QString> directAddresses;
    for (const EmailAccount &account : local) {
        ids.insert(account.id);
        if (!account.onRelay)
            directAddresses.insert(addressKey(account.email));
    }
    QList<RelayAccountInfo> out;
    for (const RelayAccountInfo &info : relay) {
        if (ids.contains(info.accountId) || directAddresses.contains(addressKey(info.email)))
            continue;
        out.append(info);
        ids.insert(info.accountId); // a relay list naming one id twice adds it once
    }
    return out;
}

EmailAccount RelayAccountPlan::accountFrom(const RelayAccountInfo &info, qint64 nowMs)
{
    EmailAccount account;
    account.id = info.accountId;
    account.email = info.email;
    account.provider = info.provider;
    account.auth = parseAuthMethod(info.authType);
    // A missing username falls back to the email address.
    account.username = info.username.value_or(info.email);
    account.imap = info.imap;
    // Without an explicit SMTP endpoint, the provider's known SMTP server is used, and failing
    // that the IMAP endpoint itself.
    account.smtp = info.smtp ? *info.smtp : info.provider.smtp().value_or(info.imap);
    account.createdAt = nowMs;
    account.senderName = info.senderName;
    // No own signature, so signatureFor gives the default one for the sender name.
    account.signatureText = std::nullopt;
    account.notificationsEnabled = true;
    account.onRelay = true;
    return account;
}

WebAccounts::WebAccounts(ServiceContainer &container, Hooks hooks, Clock &clock)
    : _container(container), _hooks(std::move(hooks)), _clock(clock)
{
}

QCoro::Task<int> WebAccounts::refresh()
{
    // Callers that arrive while a refresh is running await the same completion; the work itself is
    // done in _refresh.
    const Completion<int> flight = _flight.run([this] { return _refresh(); });
    co_return co_await flight;
}

QCoro::Task<int> WebAccounts::_refresh()
{
    QList<RelayAccountInfo> relay;
    // Any exception while getting the services or asking the relay is logged and ends the refresh
    // with 0 before anything changes; exceptions from the hooks below are not caught here.
    try {
        const auto client = _container.get<RelayClient>();
        std::function<QCoro::Task<QList<RelayAccountInfo>>(QString)> call = [client](QString secret) {
            return client->accounts(std::move(secret));
        };
        relay = co_await _container.get<RelayRegistrar>()->_withSecret<QList<RelayAccountInfo>>(std::move(call));
    } catch (...) {
        qCWarning(lcRelay).noquote() << QStringLiteral("список ящиков: ") + describeForLog(std::current_exception());
        co_return 0;
    }

    for (const QString &id : RelayAccountPlan::staleIds(_hooks.accounts(), relay))
        co_await _hooks.remove(id);

    int added = 0;
    // The list is read again after the removals, so newEntries sees the store as it is now.
    for (const RelayAccountInfo &info : RelayAccountPlan::newEntries(_hooks.accounts(), relay)) {
        // Each account's createdAt is the clock's time at the moment it is added.
        co_await _hooks.addKnown(RelayAccountPlan::accountFrom(info, _clock.nowMs()));
        ++added;
    }
    co_return added;
}

} // namespace velmo
