#include "core/settings/secure_store.h"
#include "native_channel.h"
#include "native_plugins.h"
#include "plugin_registrar.h"

#include <memory>

namespace velmo {

namespace {

QString codeOf(SecureStoreError::Kind kind)
{
    switch (kind) {
    case SecureStoreError::Kind::Unavailable:
        return QStringLiteral("unavailable");
    case SecureStoreError::Kind::Denied:
        return QStringLiteral("denied");
    case SecureStoreError::Kind::Failed:
        break;
    }
    return QStringLiteral("failed");
}

// The secure store (the desktop's keyring) by key: "read" {key} gives the text or null when nothing
// is stored, "write" {key, value}, "delete" {key}. Failures carry the store's ready message.
class SecureStorageChannel : public NativeChannel {
protected:
    void handle(const QString &method, const QVariantMap &arguments, const Call &call) override
    {
        const QString key = arguments.value(QStringLiteral("key")).toString();
        const bool known =
            method == QLatin1String("read") || method == QLatin1String("write") || method == QLatin1String("delete");
        if (!known)
            return refuseUnknown(method, call);
        if (key.isEmpty())
            return call.fail(QStringLiteral("bad-arguments"), QStringLiteral("не указан ключ"));
        run(_store, method, key, arguments.value(QStringLiteral("value")).toString(), call);
    }

private:
    // The store is shared with the running call, so a call still waiting on the keyring when the
    // engine goes away finishes against a live store (and its answer is dropped).
    static QCoro::Task<> run(std::shared_ptr<SecureStore> store, QString method, QString key, QString value, Call call)
    {
        try {
            if (method == QLatin1String("read")) {
                const std::optional<QString> stored = co_await store->read(key);
                call.succeed(stored ? QVariant(*stored) : QVariant());
            } else if (method == QLatin1String("write")) {
                co_await store->write(key, value);
                call.succeed();
            } else {
                co_await store->remove(key);
                call.succeed();
            }
        } catch (const SecureStoreError &e) {
            call.fail(codeOf(e.kind()), e.message());
        } catch (const VelmoError &e) {
            call.fail(QStringLiteral("failed"), e.message());
        }
    }

    std::shared_ptr<SecureStore> _store = std::make_shared<SecureStore>();
};

} // namespace

void registerSecureStoragePlugin(PluginRegistrar &registrar)
{
    registrar.addChannel(new SecureStorageChannel);
}

} // namespace velmo
