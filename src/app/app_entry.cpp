#include "app/app_entry.h"

#include "core/logging/log.h"

#include <QQmlEngine>
#include <QQuickView>
#include <QUrl>

bool velmo_app_main(QQuickView *view, int argc, const char *const *argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    velmo::installLogHandler();
    // The QML module lives at qrc:/Velmo, so "import Velmo" resolves from the resource root.
    view->engine()->addImportPath(QStringLiteral("qrc:/"));
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setSource(QUrl(QStringLiteral("qrc:/Velmo/app/Main.qml")));
    if (view->status() != QQuickView::Ready) {
        for (const auto &e : view->errors())
            qCCritical(lcVelmo).noquote() << e.toString();
        return false;
    }
    return true;
}
