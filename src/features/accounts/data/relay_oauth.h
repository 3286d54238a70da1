#pragma once

// A fresh mail access token from the relay for a mailbox whose OAuth grant the relay holds.

#include "features/accounts/domain/email_account.h"
#include "quillbase/relay/relay_contract.h"

#include <QCoroTask>

namespace velmo {

class ServiceContainer;

class RelayOAuth {
public:
    // Reads RelayRegistrar and RelayClient from the container at each use.
    explicit RelayOAuth(ServiceContainer &container);

    // Through the registrar's secret. The relay's "reauth_required" and "not_found" arrive as
    // MailAuthException "Войдите в ящик снова"; nothing is caught here.
    QCoro::Task<OAuthAccess> accessToken(EmailAccount account);

private:
    ServiceContainer &_container;
};

void provideRelayOAuth(ServiceContainer &container);

} // namespace velmo
