#pragma once

// The relay services wired in a container over the fake relay, a keyring on the private bus and
// a preferences file in a temporary folder.

#include "features/accounts/data/relay_client.h"
#include "features/accounts/data/relay_registrar.h"
#include "features/notifications/data/notification_settings.h"
#include "features/notifications/data/push_key_store.h"
#include "relay_test_util.h"

namespace velmo::test {

struct RelayFixture : AppFixture {
    explicit RelayFixture(const QUrl &relayBase, const QUrl &tokenEndpoint = {}) : AppFixture(relayBase, tokenEndpoint)
    {
        provideRelayClient(container);
        provideRelayRegistrar(container);
        providePushKeyStore(container);
        provideNotificationSettings(container);
    }
    std::shared_ptr<RelayRegistrar> registrar() { return container.get<RelayRegistrar>(); }
    std::shared_ptr<RelayClient> client() { return container.get<RelayClient>(); }
    std::optional<QString> stored(const QString &key) { return await(secure->read(key)); }
};

} // namespace velmo::test
