#pragma once

// The push-content key: 32 random bytes that the relay seals push payloads with, kept in secure
// storage under "relay.push_key" as standard base64 and registered with the relay.

#include "core/async/async.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace velmo {

class SecureStore;
class ServiceContainer;

class PushKeyStore {
public:
    virtual ~PushKeyStore() = default;
    // The key bytes, or none when it cannot be had (the failure is logged).
    virtual QCoro::Task<std::optional<QByteArray>> contentKey() = 0;
};

class PlatformPushKeyStore final : public PushKeyStore {
public:
    static inline const QString kKey = QStringLiteral("relay.push_key");

    explicit PlatformPushKeyStore(std::shared_ptr<SecureStore> store);

    // Made and stored on first use. Calls that overlap before the key is known share one read, so
    // two first calls store one key, not two. A failure caches nothing: the next call tries again.
    QCoro::Task<std::optional<QByteArray>> contentKey() override;

private:
    QCoro::Task<std::optional<QByteArray>> _load();

    std::shared_ptr<SecureStore> _store;
    std::optional<QByteArray> _key;
    SingleFlightOne<std::optional<QByteArray>> _loading;
};

// Registers PushKeyStore as a PlatformPushKeyStore over the container's SecureStore, and the relay
// registration's PushRegistrationSettings over PushKeyStore and NotificationPreviewHiddenController.
void providePushKeyStore(ServiceContainer &container);

} // namespace velmo
