#pragma once

// Tab and Shift+Tab in a text field move the focus along the drawn order. The fields' plain editor
// is a text area, which would otherwise type a tab character into an address or a host name.

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace velmo {

class FieldTabKeys : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // Applies to every text field under `scope` (its editors named "plainEditor"); call once the
    // page is complete.
    Q_INVOKABLE void install(QQuickItem *scope);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace velmo
