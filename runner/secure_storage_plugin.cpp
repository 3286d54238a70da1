#include "native_channel.h"
#include "native_plugins.h"
#include "plugin_registrar.h"

namespace velmo {

namespace {

// The secure store is reached by the app directly (the system keyring through its own store), so
// this channel only holds the store's place in the registration order and answers every call as
// unavailable.
class SecureStorageChannel : public NativeChannel {
protected:
    void handle(const QString &, const QVariantMap &, const Call &call) override
    {
        call.fail(QStringLiteral("unavailable"),
                  QStringLiteral("защищённое хранилище доступно приложению напрямую, а не через этот канал"));
    }
};

} // namespace

void registerSecureStoragePlugin(PluginRegistrar &registrar) { registrar.addChannel(new SecureStorageChannel); }

} // namespace velmo
