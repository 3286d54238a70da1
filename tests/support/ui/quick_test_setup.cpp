/*
 * Lets Qt Quick Test code type any text and switch the theme. qmlEngineAvailable must run first:
 * it installs the Velmo module, publishes this object as Setup, and keeps the engine that
 * setThemeMode needs.
 */
#include "quick_test_setup.h"

#include "app/ui_module.h"
#include "ui/theme/sorel_theme.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

namespace velmo::test {

void QuickTestSetup::qmlEngineAvailable(QQmlEngine *engine)
{
    _engine = engine;
    useVelmoModule(*engine);
    engine->rootContext()->setContextProperty(QStringLiteral("Setup"), this);
}

void QuickTestSetup::typeText(QObject *window, const QString &text)
{
    auto *w = qobject_cast<QWindow *>(window);
    if (!w)
        return;
    // Each character is sent as its own key click with Key_unknown and the character as the event
    // text.
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

void QuickTestSetup::setThemeMode(int mode)
{
    if (!_engine)
        return;
    const int type = qmlTypeId("Velmo", 1, 0, "SorelTheme");
    if (auto *theme = _engine->singletonInstance<SorelTheme *>(type)) {
        theme->setAnimated(false);
        theme->setMode(mode);
        // Animation is turned back on, so later theme changes cross-fade again.
        theme->setAnimated(true);
    }
}

} // namespace velmo::test
