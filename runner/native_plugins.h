#pragma once

#include <span>

class QQmlEngine;
class QQuickWindow;

namespace velmo {

class PluginRegistrar;

// One native plugin: the name it registers under and its registration function.
struct NativePlugin {
    const char *name;
    void (*registerWith)(PluginRegistrar &registrar);
};

// The six plugins, in the order in which they are registered.
std::span<const NativePlugin> nativePlugins();

// Registers every plugin of the table, in its order, with the engine's registrar for its name.
void registerNativePlugins(QQmlEngine *engine, QQuickWindow *window);

// Registration functions of the plugins.
void registerFilePickerPlugin(PluginRegistrar &registrar);
void registerPushCorePlugin(PluginRegistrar &registrar);
void registerSecureStoragePlugin(PluginRegistrar &registrar);
void registerSharePlugin(PluginRegistrar &registrar);
void registerUrlLauncherPlugin(PluginRegistrar &registrar);
void registerWindowToFrontPlugin(PluginRegistrar &registrar);

} // namespace velmo
