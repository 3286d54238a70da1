/*
 * Collects QML-related warnings into a list while a QmlWarnings object is alive, tagging each with
 * the current context string. The constructor points a file-scope pointer at itself and installs
 * handle as Qt's message handler, remembering the one it replaces. handle filters each message
 * through fromQml, appends matches under the mutex, then forwards every message to that earlier
 * handler. The destructor puts the earlier handler back.
 */
#include "qml_warnings.h"

namespace velmo::screens {

namespace {
// Qt's handler is a plain function pointer with no user data, so handle reaches the collecting
// object only through this pointer.
QmlWarnings *active = nullptr;
}

QmlWarnings::QmlWarnings()
{
    active = this;
    _previous = qInstallMessageHandler(&QmlWarnings::handle);
}

QmlWarnings::~QmlWarnings()
{
    qInstallMessageHandler(_previous);
    active = nullptr;
}

void QmlWarnings::setContext(const QString &context)
{
    QMutexLocker lock(&_mutex);
    _context = context;
}

QStringList QmlWarnings::seen() const
{
    QMutexLocker lock(&_mutex);
    return _seen;
}

bool QmlWarnings::fromQml(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return false;
    const QLatin1String file(context.file ? context.file : "");
    const QLatin1String category(context.category ? context.category : "");
    return file.endsWith(QLatin1String(".qml")) || file.endsWith(QLatin1String(".js"))
        || category.startsWith(QLatin1String("qt.qml")) || category.startsWith(QLatin1String("qt.quick"))
        || category == QLatin1String("qml") || category == QLatin1String("js")
        || message.contains(QLatin1String(".qml:"));
}

void QmlWarnings::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QmlWarnings *self = active;
    if (!self)
        return;
    if (fromQml(type, context, message)) {
        QMutexLocker lock(&self->_mutex);
        self->_seen.append(QStringLiteral("[%1] %2").arg(self->_context, message));
    }
    if (self->_previous)
        self->_previous(type, context, message);
}

} // namespace velmo::screens
