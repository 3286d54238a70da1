#include "app/app_entry.h"

#include "app/app_start.h"
#include "core/logging/log.h"

#include <QQmlEngine>

QQuickItem *velmo_app_main(QQmlEngine *engine, int argc, const char *const *argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    velmo::installLogHandler();
    return velmo::createAppRoot(*engine);
}
