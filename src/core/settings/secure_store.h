#pragma once

// The secure store: secrets by key in the desktop's keyring (Secret Service on Linux), through
// QtKeychain. There is no plaintext fallback: when no keyring answers, the call fails with
// SecureStoreError and nothing is written anywhere else.

#include "core/async/async.h"
#include "core/container/service_container.h"
#include "core/errors/velmo_error.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace velmo {

class SecureStoreError : public VelmoError {
public:
    enum class Kind { Unavailable, Denied, Failed };
    SecureStoreError(Kind kind, QString detail);
    Kind kind() const noexcept { return _kind; }

private:
    Kind _kind;
};

class SecureStore {
public:
    // `service` names the app's entries in the keyring.
    explicit SecureStore(QString service = QStringLiteral("Velmo"));

    // None when the key is not stored.
    QCoro::Task<std::optional<QString>> read(QString key);
    QCoro::Task<> write(QString key, QString value);
    // Removing a key that is not stored succeeds.
    QCoro::Task<> remove(QString key);

    const QString &service() const { return _service; }

private:
    QCoro::Task<std::optional<QString>> readNow(QString key);
    QCoro::Task<> writeNow(QString key, QString value);
    QCoro::Task<> removeNow(QString key);

    QString _service;
    // Operations on one key run in the order they were called.
    KeyedQueue<QString> _queue;
};

// Registers SecureStore with its default options. Inline, so that the store's own code (which the
// runner's secure-storage channel links) needs no container.
inline void provideSecureStore(ServiceContainer &container)
{
    container.provide<SecureStore>([](ServiceContainer &) { return std::make_shared<SecureStore>(); });
}

} // namespace velmo
