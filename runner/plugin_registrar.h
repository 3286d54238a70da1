#pragma once

#include <QPointer>
#include <QQuickWindow>
#include <QString>

class QObject;
class QQmlEngine;

namespace velmo {

class NativeChannel;

// What a native plugin gets when it registers: the engine it serves, the window it belongs to, and the
// name it registers under.
class PluginRegistrar {
public:
    PluginRegistrar(QQmlEngine *engine, QQuickWindow *window, QString name);

    QQmlEngine *engine() const { return _engine; }
    QQuickWindow *window() const { return _window; }
    const QString &name() const { return _name; }

    // Publishes `channel` under this registrar's name; the engine owns it from now on.
    void addChannel(NativeChannel *channel);

    // The engine's channel registry, made on first use.
    static QObject *registry(QQmlEngine *engine);

private:
    QQmlEngine *_engine;
    QPointer<QQuickWindow> _window;
    QString _name;
};

} // namespace velmo
