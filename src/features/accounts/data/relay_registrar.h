#pragma once

// This installation's identity at the relay: a stable installation id, the secret the relay
// issues, and the registration record (app version, locale, push token, push key, hide-preview).
// Every relay call of the app runs through _withSecret, which supplies the secret, registers when
// none is stored, and registers again exactly once when the relay rejects the secret.

#include "core/async/async.h"
#include "quillbase/relay/relay_contract.h"
#include "quillbase/relay/relay_error.h"

#include <QCoroTask>
#include <QLocale>
#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <optional>
#include <type_traits>

Q_DECLARE_LOGGING_CATEGORY(lcRelay)

namespace velmo {

class ServiceContainer;
class SecureStore;

class RelayRegistrar {
public:
    static inline const QString kInstallationIdKey = QStringLiteral("relay.installation_id");
    static inline const QString kSecretKey = QStringLiteral("relay.secret");
    static inline const QString kSyncedPrefix = QStringLiteral("relay.synced.");

    // Reads SecureStore, PreferencesStore, RelayClient and PushRegistrationSettings from the
    // container at each use.
    explicit RelayRegistrar(ServiceContainer &container);

    // Runs `action` with the installation secret. A RelayUnauthorized from it costs one new
    // registration and one retry; a second failure of any kind, and every other failure, passes.
    template<typename T>
    QCoro::Task<T> _withSecret(std::function<QCoro::Task<T>(QString)> action);

    // Background chores: they never fail; failures are logged under their label.
    QCoro::Task<> syncInstallation();
    // Remembers the token (for every later registration) and sends the registration; none does
    // nothing.
    QCoro::Task<> updatePushToken(std::optional<QString> token);
    // Tells the relay to forget a mailbox, then drops its "relay.synced." preference (also when the
    // relay call failed).
    QCoro::Task<> removeAccount(QString accountId);
    // The upload of notification and sorting preferences is switched off: returns at once.
    QCoro::Task<> syncPreferences();

    // One registration at a time; `rejected` is the secret the relay just refused (none when no
    // secret was stored). A stored secret other than the rejected one is returned as it is.
    QCoro::Task<QString> _register(std::optional<QString> rejected);
    QCoro::Task<InstallationRegistration> _registration();
    QCoro::Task<QString> _installationId();

private:
    QCoro::Task<QString> _registerNow();
    QCoro::Task<QString> _makeInstallationId();
    QCoro::Task<std::optional<QString>> _storedSecret();
    QCoro::Task<> _sendRegistration();
    static QCoro::Task<> _guard(QString label, QCoro::Task<> chore);

    ServiceContainer &_container;
    std::optional<QString> _pushToken;
    std::optional<QString> _knownInstallationId;
    SingleFlightOne<QString> _registering;
    SingleFlightOne<QString> _makingInstallationId;
};

// The registration's "appVersion": the app version, "+", the build number.
QString relayAppVersion();
// The locale as the relay reads it: language, then script (only when it is not the language's
// usual one) and territory when present, joined by "_" ("ru_RU", "sr_Latn_RS").
QString relayLocaleText(const QLocale &locale);

// Registers RelayRegistrar (kept for the container's life).
void provideRelayRegistrar(ServiceContainer &container);

template<typename T>
QCoro::Task<T> RelayRegistrar::_withSecret(std::function<QCoro::Task<T>(QString)> action)
{
    std::optional<QString> secret = co_await _storedSecret();
    if (!secret)
        secret = co_await _register(std::nullopt);
    bool rejected = false;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await action(*secret);
            co_return;
        } else {
            co_return co_await action(*secret);
        }
    } catch (const RelayUnauthorized &) {
        rejected = true;
    }
    Q_ASSERT(rejected);
    const QString fresh = co_await _register(secret);
    if constexpr (std::is_void_v<T>)
        co_await action(fresh);
    else
        co_return co_await action(fresh);
}

} // namespace velmo
