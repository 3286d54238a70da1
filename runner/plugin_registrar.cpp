/*
 * Publishes plugin channels as named children of one registry object under the QML engine.
 */
#include "plugin_registrar.h"

#include "core/platform/native_channels.h"
#include "native_channel.h"

#include <QQmlEngine>
#include <QQuickWindow>

namespace velmo {

PluginRegistrar::PluginRegistrar(QQmlEngine *engine, QQuickWindow *window, QString name)
    : _engine(engine), _window(window), _name(std::move(name))
{
}

void PluginRegistrar::addChannel(NativeChannel *channel)
{
    channel->setObjectName(_name);
    // Reparenting hands ownership to the registry, which the engine owns in turn.
    channel->setParent(registry(_engine));
}

QObject *PluginRegistrar::registry(QQmlEngine *engine)
{
    const QString name = QString::fromLatin1(channels::kRegistry);
    // Only direct children are searched, so a single registry per engine is reused.
    if (auto *existing = engine->findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
        return existing;
    auto *registry = new QObject(engine);
    registry->setObjectName(name);
    return registry;
}

} // namespace velmo
