/*
 * Registers a native channel whose one method, bringToFront, hands the runner's window to the
 * platform layer. The channel keeps a guarded pointer to the window, so a call that arrives after
 * the window is gone fails with "no-window" instead of reaching it.
 */
#include "native_channel.h"
#include "native_plugins.h"
#include "platform/window_activation.h"
#include "plugin_registrar.h"

#include <QQuickWindow>

namespace velmo {

namespace {

// "bringToFront": restores the window when minimised, raises it and asks for the input focus.
class WindowToFrontChannel : public NativeChannel {
public:
    explicit WindowToFrontChannel(QQuickWindow *window) : _window(window) {}

protected:
    void handle(const QString &method, const QVariantMap &, const Call &call) override
    {
        if (method != QLatin1String("bringToFront"))
            return refuseUnknown(method, call);
        if (!_window)
            return call.fail(QStringLiteral("no-window"), QStringLiteral("окно приложения закрыто"));
        platform::bringToFront(_window);
        call.succeed();
    }

private:
    // The guarded pointer becomes null when the window is destroyed, which the check in handle()
    // relies on.
    QPointer<QQuickWindow> _window;
};

} // namespace

void registerWindowToFrontPlugin(PluginRegistrar &registrar)
{
    registrar.addChannel(new WindowToFrontChannel(registrar.window()));
}

} // namespace velmo
