#pragma once

// MailGateway: every operation on a mailbox's server goes through one of these. The caller hands
// it an account and a body that works on a MailRemote; the gateway supplies the remote mailbox
// (a pooled IMAP connection, or the relay for relay-held mailboxes) and runs the body.
//
//   int n = co_await gateway.use<int>(account, [](MailRemote &remote) { return countUnseen(remote); });
//
// The gateway keeps the body alive until the last task it started from it has ended, so a body may
// be a coroutine lambda with captures.

#include "features/accounts/domain/email_account.h"
#include "quillbase/remote/mail_remote.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace velmo {

class MailGateway {
public:
    static constexpr qint64 kDefaultTimeoutMs = 90'000;

    template<typename T>
    using Body = std::function<QCoro::Task<T>(MailRemote &)>;

    virtual ~MailGateway() = default;

    template<typename T>
    QCoro::Task<T> use(EmailAccount account, Body<T> body, qint64 timeoutMs = kDefaultTimeoutMs)
    {
        if constexpr (std::is_void_v<T>) {
            co_await run(std::move(account), std::move(body), timeoutMs);
        } else {
            auto slot = std::make_shared<std::optional<T>>();
            Body<void> erased = [body = std::move(body), slot](MailRemote &remote) {
                return storeInto<T>(body, remote, slot);
            };
            co_await run(std::move(account), std::move(erased), timeoutMs);
            co_return std::move(**slot);
        }
    }

    // Drops what is held for one account.
    virtual QCoro::Task<> close(QString accountId) = 0;
    // Drops everything held.
    virtual QCoro::Task<> closeAll() = 0;
    // The app is ending: drops everything held and opens nothing more. Work under way fails at its
    // next server call instead of reconnecting, so it ends while the services still exist.
    virtual QCoro::Task<> shutDown() = 0;

    // The type-erased form of use(): runs `body` (possibly twice, after a reconnect).
    virtual QCoro::Task<> run(EmailAccount account, Body<void> body, qint64 timeoutMs) = 0;

private:
    template<typename T>
    static QCoro::Task<> storeInto(Body<T> body, MailRemote &remote, std::shared_ptr<std::optional<T>> slot)
    {
        slot->emplace(co_await body(remote));
    }
};

class ImapPool;
class RelayMailGateway;

// Routes by the account: relay-held mailboxes to the relay gateway, the others to the IMAP pool.
// close and closeAll concern the pool only.
class AccountGateway final : public MailGateway {
public:
    AccountGateway(std::shared_ptr<ImapPool> pool, std::shared_ptr<RelayMailGateway> relay);

    QCoro::Task<> run(EmailAccount account, Body<void> body, qint64 timeoutMs) override;
    QCoro::Task<> close(QString accountId) override;
    QCoro::Task<> closeAll() override;
    QCoro::Task<> shutDown() override;

    const std::shared_ptr<ImapPool> &pool() const { return _pool; }
    const std::shared_ptr<RelayMailGateway> &relay() const { return _relay; }

private:
    std::shared_ptr<ImapPool> _pool;
    std::shared_ptr<RelayMailGateway> _relay;
};

class ServiceContainer;

// Registers ImapPool (logging in through CredentialsService), RelayMailGateway (relay calls through
// RelayRegistrar and RelayClient, refreshing WebAccounts on "account_not_found") and MailGateway.
void provideMailGateway(ServiceContainer &container);

} // namespace velmo
