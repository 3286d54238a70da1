/*
 * Supplies the push content key. PlatformPushKeyStore reads the key's base64 text from
 * SecureStore, creating and storing a fresh PushCipher key when none is stored, then checks its
 * length and caches it in memory. First calls that overlap share one _load through the _loading
 * single-flight. The file also registers NotificationPushRegistration, which looks up the key
 * store and the preview setting in the container on every call.
 */
#include "features/notifications/data/push_key_store.h"

#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/push_registration_settings.h"
#include "features/notifications/data/notification_settings.h"
#include "quillbase/relay/push_cipher.h"

#include <utility>

Q_LOGGING_CATEGORY(lcPushKey, "velmo.push")

namespace velmo {

PlatformPushKeyStore::PlatformPushKeyStore(std::shared_ptr<SecureStore> store) : _store(std::move(store))
{
}

QCoro::Task<std::optional<QByteArray>> PlatformPushKeyStore::contentKey()
{
    // Coroutine rule 2 (README, "Coroutine rules"): as const, the cache keeps its key.
    if (_key)
        co_return std::as_const(_key);
    // Every caller that arrives while a load is running joins that same _load run instead of
    // starting another one.
    const Completion<std::optional<QByteArray>> loading = _loading.run([this] { return _load(); });
    co_return co_await loading;
}

QCoro::Task<std::optional<QByteArray>> PlatformPushKeyStore::_load()
{
    try {
        std::optional<QString> text = co_await _store->read(kKey);
        if (!text) {
            text = QString::fromLatin1(PushCipher::newKey().toBase64());
            // The new key is stored before it is decoded, so the check below validates the same
            // text that later reads will return.
            co_await _store->write(kKey, *text);
        }
        // AbortOnBase64DecodingErrors turns any stray character into a failure, and text that
        // decodes to a length other than PushCipher::kKeyLength throws FormatError.
        const auto decoded = QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() != PushCipher::kKeyLength)
            throw FormatError(
                QStringLiteral("%1 is not the base64 text of a %2-byte key").arg(kKey).arg(PushCipher::kKeyLength));
        // Only a checked key reaches the cache; every failure path leaves _key empty.
        _key = decoded.decoded;
        co_return std::as_const(_key);
    } catch (...) {
        // Any exception, whether from the store or from the format check, is logged and becomes
        // nullopt, so the next call tries again.
        qCWarning(lcPushKey).noquote() << QStringLiteral("ключ шифрования пушей недоступен: ")
                + describeForLog(std::current_exception());
    }
    co_return std::nullopt;
}

namespace {

// The registration's settings, read from the container at each use (so a replaced key store or
// preview setting is the one registered).
class NotificationPushRegistration final : public PushRegistrationSettings {
public:
    explicit NotificationPushRegistration(ServiceContainer &container) : _container(container) {}

    QCoro::Task<std::optional<QByteArray>> contentKey() override
    {
        // Resolved at each call rather than kept from construction, so a key store replaced in the
        // container is the one asked.
        const std::shared_ptr<PushKeyStore> keys = _container.get<PushKeyStore>();
        co_return co_await keys->contentKey();
    }

    bool previewHidden() const override { return _container.get<NotificationPreviewHiddenController>()->state(); }

private:
    ServiceContainer &_container;
};

} // namespace

void providePushKeyStore(ServiceContainer &container)
{
    container.provide<PushKeyStore>([](ServiceContainer &c) -> std::shared_ptr<PushKeyStore> {
        return std::make_shared<PlatformPushKeyStore>(c.get<SecureStore>());
    });
    container.provide<PushRegistrationSettings>([](ServiceContainer &c) -> std::shared_ptr<PushRegistrationSettings> {
        return std::make_shared<NotificationPushRegistration>(c);
    });
}

} // namespace velmo
