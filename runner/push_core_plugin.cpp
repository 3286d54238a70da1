#include "native_channel.h"
#include "native_plugins.h"
#include "plugin_registrar.h"

namespace velmo {

namespace {

// The push service's core: this build has no push service configured, so "initializeCore" always
// fails and the app keeps push off for the run.
class PushCoreChannel : public NativeChannel {
protected:
    void handle(const QString &method, const QVariantMap &, const Call &call) override
    {
        if (method != QLatin1String("initializeCore"))
            return refuseUnknown(method, call);
        call.fail(QStringLiteral("not-configured"), QStringLiteral("служба пушей не настроена для этой сборки"));
    }
};

} // namespace

void registerPushCorePlugin(PluginRegistrar &registrar)
{
    registrar.addChannel(new PushCoreChannel);
}

} // namespace velmo
