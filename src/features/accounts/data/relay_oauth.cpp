/*
 * Fetches a mail access token for one mailbox by running RelayClient::accessToken inside the
 * registrar's _withSecret, so a missing or refused secret leads to registration and one retry. The
 * client and registrar are taken from the container at each call.
 */
#include "features/accounts/data/relay_oauth.h"

#include "core/container/service_container.h"
#include "features/accounts/data/relay_client.h"
#include "features/accounts/data/relay_registrar.h"

namespace velmo {

RelayOAuth::RelayOAuth(ServiceContainer &container) : _container(container)
{
}

QCoro::Task<OAuthAccess> RelayOAuth::accessToken(EmailAccount account)
{
    const auto client = _container.get<RelayClient>();
    const QString id = account.id;
    // The lambda holds the client and id by value, so it stays usable for the retry with a fresh
    // secret.
    std::function<QCoro::Task<OAuthAccess>(QString)> call = [client, id](QString secret) {
        return client->accessToken(std::move(secret), id);
    };
    co_return co_await _container.get<RelayRegistrar>()->_withSecret<OAuthAccess>(std::move(call));
}

void provideRelayOAuth(ServiceContainer &container)
{
    container.provide<RelayOAuth>([](ServiceContainer &c) { return std::make_shared<RelayOAuth>(c); });
}

} // namespace velmo
