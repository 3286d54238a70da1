#pragma once

// Lets the window's shortcuts (Ctrl+F, Ctrl+R, Delete, F5…) through a read-only text that has the
// focus. Qt's TextEdit claims every key as its own while focused, even read-only, so a click into
// a message's text would silence the page's keys; this text keeps only what it uses: copying,
// selecting all and moving the selection.
//   ReadOnlyTextKeys { target: someTextEdit }

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class ReadOnlyTextKeys : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)

public:
    explicit ReadOnlyTextKeys(QObject *parent = nullptr);

    QQuickItem *target() const { return _target; }
    void setTarget(QQuickItem *target);

    // Whether a read-only text keeps this key for itself (tests).
    static bool keeps(const QKeyEvent &event);

Q_SIGNALS:
    void targetChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QQuickItem> _target;
};

} // namespace velmo
