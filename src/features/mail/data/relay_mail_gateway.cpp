/*
 * Turns each mailbox operation of a body into one relay call. run builds a Call bound to the
 * account id and time-out, wraps it in the factory's remote or a CallingMailRemote, and runs the
 * body on it. _call sends the call through the hooks' mailCall and maps relay error codes to the
 * app's own exceptions. close, closeAll and shutDown finish at once, since nothing is held between
 * calls.
 */
#include "features/mail/data/relay_mail_gateway.h"

#include "quillbase/connection/mail_auth_exception.h"
#include "quillbase/relay/relay_error.h"

namespace velmo {

RelayMailGateway::RelayMailGateway(Hooks hooks) : _hooks(std::make_shared<Hooks>(std::move(hooks)))
{
}

QCoro::Task<> RelayMailGateway::run(EmailAccount account, Body<void> body, qint64 timeoutMs)
{
    auto hooks = _hooks;
    const QString accountId = account.id;
    // Each call of the body is routed through _call with the same account and time-out.
    Call call = [this, hooks, accountId, timeoutMs](QString op, Json args) {
        return _call(accountId, std::move(op), std::move(args), timeoutMs);
    };
    std::unique_ptr<MailRemote> remote = hooks->remoteFactory ? hooks->remoteFactory(std::move(call))
                                                              : std::make_unique<CallingMailRemote>(std::move(call));
    co_await body(*remote);
}

QCoro::Task<Json> RelayMailGateway::_call(QString accountId, QString op, Json args, qint64 timeoutMs)
{
    auto hooks = _hooks;
    if (!hooks->mailCall)
        throw VelmoError(QStringLiteral("Что-то пошло не так. Попробуйте ещё раз."),
                         QStringLiteral("relay gateway without a mail call"));
    // Only RelayError is caught here; any other exception from mailCall passes through unchanged.
    std::optional<RelayError> relayError;
    try {
        // The HTTP time-out is wider than the operation's: an operation of 30000 ms gives the
        // relay call 50000 ms.
        co_return co_await hooks->mailCall(accountId, op, std::move(args), timeoutMs + kCallMarginMs);
    } catch (const RelayError &error) {
        relayError = error;
    }
    const QString &code = relayError->code();
    // account_not_found only starts a refresh of the account list; the original error is still
    // rethrown below.
    if (code == u"account_not_found" && hooks->refreshAccounts)
        hooks->refreshAccounts();
    if (code == u"mail_auth_failed") {
        const QString text = relayError->relayMessage().value_or(QString());
        // An empty or absent relay message falls back to a fixed text.
        throw MailAuthException(text.isEmpty() ? QStringLiteral("Ящик не принял вход") : text);
    }
    if (code == u"mail_timeout")
        throw TimeoutError(relayError->relayMessage().value_or(QStringLiteral("relay mail_timeout")));
    // Any code not mapped above is rethrown as the RelayError itself.
    throw *relayError;
}

QCoro::Task<> RelayMailGateway::close(QString)
{
    co_return;
}

QCoro::Task<> RelayMailGateway::closeAll()
{
    co_return;
}

QCoro::Task<> RelayMailGateway::shutDown()
{
    co_return;
}

} // namespace velmo
