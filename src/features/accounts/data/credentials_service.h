#pragma once

// Turns an account's stored secret into login credentials, refreshing an expired (or refused)
// OAuth token first and storing the new secret. Secrets are read from the secure store at every
// call, never cached.

#include "core/async/clock.h"
#include "features/accounts/data/account_repository.h"
#include "quillbase/connection/mail_credentials.h"
#include "quillbase/relay/relay_contract.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace velmo {

class ServiceContainer;

// Where fresh OAuth tokens come from: Google's token endpoint for Google mailboxes, the relay for
// mailboxes whose grant the relay holds.
struct OAuthRefreshers {
    std::function<QCoro::Task<std::shared_ptr<const GoogleSecret>>(std::shared_ptr<const GoogleSecret>)> refreshGoogle;
    std::function<QCoro::Task<OAuthAccess>(EmailAccount)> relayAccessToken;
};

class CredentialsService {
public:
    CredentialsService(std::shared_ptr<AccountRepository> repository, OAuthRefreshers refreshers,
                       Clock &clock = Clock::system());

    // Fails with MailAuthException "Нет пароля для ящика — войдите снова" when no secret is stored;
    // a failed token refresh passes its own error and leaves the stored secret as it was.
    QCoro::Task<std::shared_ptr<const MailCredentials>> credentialsFor(EmailAccount account, bool forceRefresh = false);

    static QString missingSecretText();

private:
    std::shared_ptr<AccountRepository> _repository;
    OAuthRefreshers _refreshers;
    Clock &_clock;
};

} // namespace velmo
