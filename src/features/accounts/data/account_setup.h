#pragma once

// Finds the servers of a new address (the provider table, else server autoconfiguration) and checks
// a login against both servers before the account is added.

#include "core/async/clock.h"
#include "features/accounts/data/server_autoconfig.h"
#include "quillbase/connection/mail_credentials.h"
#include "quillbase/connection/mail_provider.h"
#include "quillbase/connection/server_endpoint.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace velmo {

struct ServerSettings {
    MailProvider provider;
    ServerEndpoint imap;
    ServerEndpoint smtp;
    QString username;

    friend bool operator==(const ServerSettings &, const ServerSettings &) = default;
};

class AccountSetup {
public:
    static constexpr qint64 kAutoconfigTimeoutMs = 20'000;

    explicit AccountSetup(std::shared_ptr<ServerAutoconfig> autoconfig = std::make_shared<ServerAutoconfig>(),
                          Clock &clock = Clock::system());

    // A provider of the table with both servers is answered at once; otherwise autoconfiguration
    // is asked for at most 20 s (running out of time counts as nothing found).
    QCoro::Task<std::optional<ServerSettings>> discover(QString address);
    // Logs in to IMAP, then SMTP, with the answers timed on the setup's clock; the first failure
    // passes (a refused login as MailAuthException) and SMTP is not tried after an IMAP failure.
    QCoro::Task<> verify(ServerSettings settings, std::shared_ptr<const MailCredentials> credentials);

    static ServerEndpoint _endpoint(const AutoconfigServer &server);

private:
    std::shared_ptr<ServerAutoconfig> _autoconfig;
    Clock &_clock;
};

} // namespace velmo
