/*
 * Holds the fixed table of native plugins and registers each one in table order, through a
 * registrar bound to the engine, the window and that plugin's channel name.
 */
#include "native_plugins.h"

#include "core/platform/native_channels.h"
#include "plugin_registrar.h"

#include <QString>

#include <array>

namespace velmo {

namespace {

constexpr std::array<NativePlugin, 6> kPlugins{{
    {channels::kFilePicker, registerFilePickerPlugin},
    {channels::kPushCore, registerPushCorePlugin},
    {channels::kSecureStorage, registerSecureStoragePlugin},
    {channels::kShare, registerSharePlugin},
    {channels::kUrlLauncher, registerUrlLauncherPlugin},
    {channels::kWindowToFront, registerWindowToFrontPlugin},
}};

} // namespace

std::span<const NativePlugin> nativePlugins()
{
    return kPlugins;
}

void registerNativePlugins(QQmlEngine *engine, QQuickWindow *window)
{
    for (const NativePlugin &plugin : kPlugins) {
        // A fresh registrar for each plugin, so each plugin's channels are published under its own
        // name.
        PluginRegistrar registrar(engine, window, QString::fromLatin1(plugin.name));
        plugin.registerWith(registrar);
    }
}

} // namespace velmo
