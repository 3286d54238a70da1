#include "features/accounts/data/account_setup.h"

#include "core/async/async.h"
#include "features/accounts/data/accounts_log.h"
#include "quillbase/connection/connect.h"

namespace velmo {

AccountSetup::AccountSetup(std::shared_ptr<ServerAutoconfig> autoconfig, Clock &clock)
    : _autoconfig(std::move(autoconfig)), _clock(clock)
{
}

ServerEndpoint AccountSetup::_endpoint(const AutoconfigServer &server)
{
    return ServerEndpoint{server.host, server.port,
                          server.socketType == AutoconfigSocketType::ssl ? ConnectionSecurity::tls
                                                                         : ConnectionSecurity::starttls};
}

QCoro::Task<std::optional<ServerSettings>> AccountSetup::discover(QString address)
{
    const MailProvider provider = MailProvider::forEmail(address);
    if (provider.imap() && provider.smtp())
        co_return ServerSettings{provider, *provider.imap(), *provider.smtp(), provider.usernameFor(address)};

    auto autoconfig = _autoconfig;
    std::optional<AutoconfigResult> found;
    // Coroutine rule 1 (README, "Coroutine rules"): built outside the await.
    std::function<void()> stop = [autoconfig] { autoconfig->abort(); };
    QCoro::Task<std::optional<AutoconfigResult>> bounded = withTimeout(
        _clock, kAutoconfigTimeoutMs, autoconfig->lookup(address), stop, QStringLiteral("server autoconfiguration"));
    try {
        found = co_await std::move(bounded);
    } catch (const TimeoutError &) {
        qCDebug(lcAccounts) << "autoconfig: no answer within the limit";
        co_return std::nullopt;
    }
    if (!found || !found->imap || !found->smtp)
        co_return std::nullopt;
    const QString trimmed = address.trimmed();
    const QString username =
        found->imap->usernameType == AutoconfigUsernameType::emailAddress ? trimmed : trimmed.section(u'@', 0, 0);
    co_return ServerSettings{MailProvider::custom, _endpoint(*found->imap), _endpoint(*found->smtp), username};
}

QCoro::Task<> AccountSetup::verify(ServerSettings settings, std::shared_ptr<const MailCredentials> credentials)
{
    // Coroutine rule 1 (README, "Coroutine rules"): named options.
    // The setup's clock bounds the greeting and every answer, as it bounds discovery.
    MailConnectOptions options;
    options.clock = &_clock;
    std::unique_ptr<ImapClient> imap = co_await connectImap(settings.imap, *credentials, options);
    try {
        co_await imap->logout();
    } catch (...) {
        // The login was accepted; a failing logout tells nothing more.
    }
    std::unique_ptr<SmtpClient> smtp = co_await connectSmtp(settings.smtp, *credentials, options);
    try {
        co_await smtp->quit();
    } catch (...) {
    }
    // Resumed from inside the clients' callbacks: they are deleted on the event loop.
    deleteOnLoop(std::move(imap));
    deleteOnLoop(std::move(smtp));
}

} // namespace velmo
