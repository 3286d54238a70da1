#pragma once

#include <QObject>
#include <QString>

class QQmlEngine;
class QQuickWindow;

namespace velmo::test {

class QuickTestSetup : public QObject {
    Q_OBJECT
public:
    // Types `text` into the focused item of `window`, one key event per character (any script).
    Q_INVOKABLE void typeText(QObject *window, const QString &text);
    // The SorelTheme singleton of the engine, without animation: mode 0 system, 1 light, 2 dark.
    Q_INVOKABLE void setThemeMode(int mode);

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine);

private:
    QQmlEngine *_engine = nullptr;
};

} // namespace velmo::test
