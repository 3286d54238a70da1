#pragma once

// Makes an item see the viewport of the scroller around it. Qt's text editor builds scene nodes only
// for the lines in view once its text is long, but "in view" is its nearest scroller's rectangle: the
// message field's own scroller, which grows with the text and so holds all of it. Observing, that
// scroller's rectangle is cut to the page's scroller, and a reply quoting a long message builds and
// draws only the lines on screen.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class ViewportObserver : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)

public:
    explicit ViewportObserver(QObject *parent = nullptr) : QObject(parent) {}

    QQuickItem *target() const { return _target; }
    void setTarget(QQuickItem *target);

Q_SIGNALS:
    void targetChanged();

private:
    QPointer<QQuickItem> _target;
};

} // namespace velmo
