#include "app/app_entry.h"

#include "app/ui_module.h"
#include "core/logging/log.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QUrl>

QQuickItem *velmo_app_main(QQmlEngine *engine, int argc, const char *const *argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    velmo::installLogHandler();
    velmo::useVelmoModule(*engine);
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/Velmo/app/Main.qml")));
    QObject *object = component.isReady() ? component.create() : nullptr;
    auto *root = qobject_cast<QQuickItem *>(object);
    if (!root) {
        for (const auto &e : component.errors())
            qCCritical(lcVelmo).noquote() << e.toString();
        delete object;
        return nullptr;
    }
    return root;
}
