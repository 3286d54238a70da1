#include "features/notifications/data/push_key_store.h"

#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "core/settings/secure_store.h"
#include "quillbase/relay/push_cipher.h"

#include <utility>

Q_LOGGING_CATEGORY(lcPushKey, "velmo.push")

namespace velmo {

PlatformPushKeyStore::PlatformPushKeyStore(std::shared_ptr<SecureStore> store) : _store(std::move(store)) {}

QCoro::Task<std::optional<QByteArray>> PlatformPushKeyStore::contentKey()
{
    // Returned as const: QCoro's co_return moves from a non-const lvalue, which would empty the cache.
    if (_key)
        co_return std::as_const(_key);
    const Completion<std::optional<QByteArray>> loading = _loading.run([this] { return _load(); });
    co_return co_await loading;
}

QCoro::Task<std::optional<QByteArray>> PlatformPushKeyStore::_load()
{
    try {
        std::optional<QString> text = co_await _store->read(kKey);
        if (!text) {
            text = QString::fromLatin1(PushCipher::newKey().toBase64());
            co_await _store->write(kKey, *text);
        }
        const auto decoded =
            QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() != PushCipher::kKeyLength)
            throw FormatError(QStringLiteral("%1 is not the base64 text of a %2-byte key")
                                  .arg(kKey)
                                  .arg(PushCipher::kKeyLength));
        _key = decoded.decoded;
        co_return std::as_const(_key);
    } catch (...) {
        qCWarning(lcPushKey).noquote() << QStringLiteral("ключ шифрования пушей недоступен: ")
                + describeForLog(std::current_exception());
    }
    co_return std::nullopt;
}

void providePushKeyStore(ServiceContainer &container)
{
    container.provide<PushKeyStore>([](ServiceContainer &c) -> std::shared_ptr<PushKeyStore> {
        return std::make_shared<PlatformPushKeyStore>(c.get<SecureStore>());
    });
}

} // namespace velmo
