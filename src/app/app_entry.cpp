/*
 * Implements the app library's two exported functions; the start error lives in one function-local
 * static buffer.
 */
#include "app/app_entry.h"

#include "app/app_start.h"
#include "core/logging/log.h"

#include <QByteArray>
#include <QQmlEngine>

namespace {
QByteArray &startError()
{
    static QByteArray text;
    return text;
}
} // namespace

QQuickItem *velmo_app_main(QQmlEngine *engine, int argc, const char *const *argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    velmo::installLogHandler();
    QString failure;
    QQuickItem *root = velmo::createAppRoot(*engine, {}, &failure);
    // Each call rewrites the buffer, which ends the pointer an earlier velmo_app_start_error
    // returned.
    startError() = root ? QByteArray() : failure.toUtf8();
    return root;
}

const char *velmo_app_start_error()
{
    return startError().constData();
}
