#pragma once

// RelayMailGateway: relay-held mailboxes. Each remote-mailbox operation of a body becomes one relay
// call (bounded by the operation's time-out plus 20 s); nothing is queued or pooled, so close and
// closeAll have nothing to do.

#include "core/json/json.h"
#include "features/mail/data/mail_gateway.h"

#include <QString>

#include <functional>
#include <memory>

namespace velmo {

class RelayMailGateway final : public MailGateway {
public:
    static constexpr qint64 kCallMarginMs = 20'000;

    // The relay's mail call for one account: operation name, arguments, HTTP time-out; answers the
    // call's result. In the app it runs RelayClient.mailCall under the installation secret.
    using MailCall = std::function<QCoro::Task<Json>(QString accountId, QString op, Json args, qint64 timeoutMs)>;
    // The remote mailbox's own call: operation name and arguments.
    using Call = std::function<QCoro::Task<Json>(QString op, Json args)>;
    // The relayed remote mailbox over a call function.
    using RemoteFactory = std::function<std::unique_ptr<MailRemote>(Call)>;

    struct Hooks {
        MailCall mailCall;
        // Refreshes the relay-held account list in the background.
        std::function<void()> refreshAccounts;
        // Left empty: CallingMailRemote.
        RemoteFactory remoteFactory;
    };

    explicit RelayMailGateway(Hooks hooks);

    QCoro::Task<> run(EmailAccount account, Body<void> body, qint64 timeoutMs) override;
    QCoro::Task<> close(QString accountId) override;
    QCoro::Task<> closeAll() override;
    QCoro::Task<> shutDown() override;

    // One relay call with the relay's error codes mapped: "mail_auth_failed" to MailAuthException,
    // "mail_timeout" to TimeoutError, "account_not_found" also refreshes the account list.
    QCoro::Task<Json> _call(QString accountId, QString op, Json args, qint64 timeoutMs);

private:
    std::shared_ptr<Hooks> _hooks;
};

} // namespace velmo
