/*
 * Keeps this installation's relay identity: an installation id and secret held in SecureStore,
 * plus the registration record built from app version, locale, push token and notification
 * settings. _withSecret reads the stored secret or calls _register. _register funnels concurrent
 * callers into one _registerNow through SingleFlightOne. _registerNow drops the old secret, posts
 * a new registration, stores the returned secret and clears every "relay.synced." preference. The
 * chores run through _guard, so their failures are logged, not thrown.
 */
#include "features/accounts/data/relay_registrar.h"

#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/push_registration_settings.h"
#include "features/accounts/data/relay_client.h"

#include <QCoreApplication>
#include <QUuid>

#include <utility>

Q_LOGGING_CATEGORY(lcRelay, "velmo.relay")

#ifndef VELMO_VERSION
#define VELMO_VERSION "0.0.0"
#endif
#ifndef VELMO_BUILD_NUMBER
#define VELMO_BUILD_NUMBER "1"
#endif

namespace velmo {

QString relayAppVersion()
{
    const QString app = QCoreApplication::applicationVersion();
    const QString version = app.isEmpty() ? QStringLiteral(VELMO_VERSION) : app;
    return version + QLatin1Char('+') + QStringLiteral(VELMO_BUILD_NUMBER);
}

// `usual` is the locale Qt builds for the same language and territory. Its script is the default
// the given script is compared against, so a default script is left out.
QString relayLocaleText(const QLocale &locale)
{
    QString text = QLocale::languageToCode(locale.language());
    const QLocale usual(locale.language(), locale.territory());
    if (locale.script() != QLocale::AnyScript && locale.script() != usual.script())
        text += QLatin1Char('_') + QLocale::scriptToCode(locale.script());
    if (locale.territory() != QLocale::AnyTerritory)
        text += QLatin1Char('_') + QLocale::territoryToCode(locale.territory());
    return text;
}

RelayRegistrar::RelayRegistrar(ServiceContainer &container) : _container(container)
{
}

QCoro::Task<std::optional<QString>> RelayRegistrar::_storedSecret()
{
    co_return co_await _container.get<SecureStore>()->read(kSecretKey);
}

QCoro::Task<QString> RelayRegistrar::_register(std::optional<QString> rejected)
{
    if (_registering.inFlight())
        co_return co_await _registering.run({});
    const std::optional<QString> stored = co_await _storedSecret();
    // A stored secret that differs from the rejected one means another caller already registered.
    // For example, rejected "A" and stored "B" returns "B" without contacting the relay. With
    // nothing rejected, any stored secret is returned.
    if (stored && stored != rejected)
        co_return *stored; // someone registered meanwhile
    // Checked again because the store read awaited, and a registration may have started meanwhile.
    if (_registering.inFlight())
        co_return co_await _registering.run({});
    const Completion<QString> flight = _registering.run([this] { return _registerNow(); });
    co_return co_await flight;
}

QCoro::Task<QString> RelayRegistrar::_registerNow()
{
    const auto secure = _container.get<SecureStore>();
    // The refused secret goes first, so a failure after this leaves none stored and the next
    // _withSecret registers again instead of reusing it.
    co_await secure->remove(kSecretKey);
    const InstallationRegistration registration = co_await _registration();
    const InstallationCredentials credentials =
        co_await _container.get<RelayClient>()->registerInstallation(registration);
    co_await secure->write(kSecretKey, credentials.secret);
    // What was synced for the old secret is unknown to the new registration.
    const auto preferences = _container.get<PreferencesStore>();
    // Each matching key is removed in turn.
    for (const QString &key : preferences->keys())
        if (key.startsWith(kSyncedPrefix))
            co_await preferences->remove(key);
    co_return credentials.secret;
}

QCoro::Task<QString> RelayRegistrar::_installationId()
{
    if (_knownInstallationId)
        co_return std::as_const(*_knownInstallationId); // coroutine rule 2 (README): kept
    // Overlapping first uses share one read, so a fresh installation never makes two ids.
    const Completion<QString> making = _makingInstallationId.run([this] { return _makeInstallationId(); });
    co_return co_await making;
}

QCoro::Task<QString> RelayRegistrar::_makeInstallationId()
{
    const auto secure = _container.get<SecureStore>();
    // The id is generated only when the store holds none, so it stays the same across runs.
    std::optional<QString> id = co_await secure->read(kInstallationIdKey);
    if (!id) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        co_await secure->write(kInstallationIdKey, *id);
    }
    // The id is cached only after the write succeeded. A failed write throws before this, so the
    // next use tries again.
    _knownInstallationId = id;
    co_return *id;
}

QCoro::Task<InstallationRegistration> RelayRegistrar::_registration()
{
    InstallationRegistration registration;
    registration.installationId = co_await _installationId();
    registration.platform = PushPlatform::desktop;
    registration.pushToken = _pushToken;
    registration.appVersion = relayAppVersion();
    registration.locale = relayLocaleText(QLocale::system());
    const auto settings = _container.get<PushRegistrationSettings>();
    const std::optional<QByteArray> key = co_await settings->contentKey();
    // Without a key the record carries no pushKey. Otherwise the key bytes go as base64 text.
    if (key)
        registration.pushKey = QString::fromLatin1(key->toBase64());
    registration.hidePreview = settings->previewHidden();
    co_return registration;
}

QCoro::Task<> RelayRegistrar::_sendRegistration()
{
    const InstallationRegistration registration = co_await _registration();
    const auto client = _container.get<RelayClient>();
    // Coroutine rule 1 (README, "Coroutine rules"): the lambda is a named local.
    std::function<QCoro::Task<>(QString)> send = [client, registration](QString secret) {
        return client->updatePushToken(std::move(secret), registration);
    };
    co_await _withSecret<void>(std::move(send));
}

QCoro::Task<> RelayRegistrar::_guard(QString label, QCoro::Task<> chore)
{
    try {
        co_await std::move(chore);
    } catch (...) {
        qCWarning(lcRelay).noquote() << label + QStringLiteral(": ") + describeForLog(std::current_exception());
    }
}

QCoro::Task<> RelayRegistrar::syncInstallation()
{
    co_await _guard(QStringLiteral("установка"), _sendRegistration());
}

QCoro::Task<> RelayRegistrar::updatePushToken(std::optional<QString> token)
{
    // No token leaves the remembered one in place and sends nothing.
    if (!token)
        co_return;
    _pushToken = token;
    co_await _guard(QStringLiteral("push-токен"), _sendRegistration());
}

QCoro::Task<> RelayRegistrar::removeAccount(QString accountId)
{
    const auto client = _container.get<RelayClient>();
    std::function<QCoro::Task<>(QString)> forget = [client, accountId](QString secret) {
        return client->deleteAccount(std::move(secret), accountId);
    };
    // Each step is guarded on its own, so the preference removal runs even when the relay call
    // failed.
    co_await _guard(QStringLiteral("удаление ящика"), _withSecret<void>(std::move(forget)));
    co_await _guard(QStringLiteral("удаление ящика"),
                    _container.get<PreferencesStore>()->remove(kSyncedPrefix + accountId));
}

QCoro::Task<> RelayRegistrar::syncPreferences()
{
    co_return;
}

void provideRelayRegistrar(ServiceContainer &container)
{
    container.provide<RelayRegistrar>([](ServiceContainer &c) { return std::make_shared<RelayRegistrar>(c); });
}

} // namespace velmo
