#pragma once

// Every warning QML prints (binding errors, unknown types, JavaScript exceptions, Qt Quick's own
// complaints) while installed, tagged with what was being shown at the time. Other messages pass
// through to the handler installed before.

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace velmo::screens {

class QmlWarnings {
public:
    QmlWarnings();
    ~QmlWarnings();
    QmlWarnings(const QmlWarnings &) = delete;
    QmlWarnings &operator=(const QmlWarnings &) = delete;

    // The row (or phase) later warnings are tagged with.
    void setContext(const QString &context);
    QStringList seen() const;

    static bool fromQml(QtMsgType type, const QMessageLogContext &context, const QString &message);

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable QMutex _mutex;
    QStringList _seen;
    QString _context = QStringLiteral("start-up");
    QtMessageHandler _previous = nullptr;
};

} // namespace velmo::screens
