/*
 * Backs the pairing screens with four relay calls built the same way. Each wraps a client call in
 * a lambda that takes the secret string, stores it in a named std::function and hands it to the
 * registrar's _withSecret, whose result is returned unchanged. The client, registrar and endpoints
 * are looked up in the container on every call, never kept, and nothing is caught, so any
 * exception from _withSecret reaches the caller.
 */
#include "features/pairing/data/pairing_service.h"

#include "core/container/service_container.h"
#include "features/accounts/data/relay_client.h"
#include "features/accounts/data/relay_registrar.h"
#include "features/accounts/data/service_endpoints.h"

namespace velmo {

PairingService::PairingService(ServiceContainer &container) : _container(container)
{
}

QUrl PairingService::site() const
{
    // Read at each call, so it follows whatever ServiceEndpoints the container holds at that
    // moment.
    return _container.get<ServiceEndpoints>()->relayBase;
}

// Coroutine rule 1 (README, "Coroutine rules"): each std::function is a named local.

QCoro::Task<RelayPairing> PairingService::start()
{
    const auto client = _container.get<RelayClient>();
    // The client handle is captured by value, so the lambda keeps its own copy while _withSecret
    // holds it.
    std::function<QCoro::Task<RelayPairing>(QString)> call = [client](QString secret) {
        return client->startPairing(std::move(secret));
    };
    co_return co_await _container.get<RelayRegistrar>()->_withSecret<RelayPairing>(std::move(call));
}

QCoro::Task<RelayPairingStatus> PairingService::status(QString pairingId)
{
    const auto client = _container.get<RelayClient>();
    // pairingId is captured by value: the lambda owns its copy instead of referring to the
    // coroutine's parameter.
    std::function<QCoro::Task<RelayPairingStatus>(QString)> call = [client, pairingId](QString secret) {
        return client->pairingStatus(std::move(secret), pairingId);
    };
    co_return co_await _container.get<RelayRegistrar>()->_withSecret<RelayPairingStatus>(std::move(call));
}

QCoro::Task<QList<RelayBrowser>> PairingService::browsers()
{
    const auto client = _container.get<RelayClient>();
    std::function<QCoro::Task<QList<RelayBrowser>>(QString)> call = [client](QString secret) {
        return client->browsers(std::move(secret));
    };
    co_return co_await _container.get<RelayRegistrar>()->_withSecret<QList<RelayBrowser>>(std::move(call));
}

QCoro::Task<> PairingService::signOut(QString browserId)
{
    const auto client = _container.get<RelayClient>();
    std::function<QCoro::Task<>(QString)> call = [client, browserId](QString secret) {
        return client->signOutBrowser(std::move(secret), browserId);
    };
    // With void there is no value to pass on; awaiting still lets a failure from _withSecret
    // propagate.
    co_await _container.get<RelayRegistrar>()->_withSecret<void>(std::move(call));
}

void providePairingService(ServiceContainer &container)
{
    // The factory receives the container itself, and the service keeps a reference to it, so the
    // service must not outlive that container.
    container.provide<PairingService>([](ServiceContainer &c) { return std::make_shared<PairingService>(c); });
}

} // namespace velmo
