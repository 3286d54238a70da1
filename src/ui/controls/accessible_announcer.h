#pragma once

// Makes a screen reader speak a text that shows without taking the focus (a snack bar, a banner).
// The item takes the Notification role, which a screen reader speaks when the item appears; Qt 6.4
// has no announcement event, so a new text on an item already showing is told as the item showing
// again. At most one telling a turn, with the text the item has by then; none while it is hidden
// (its appearing speaks).
//   AccessibleAnnouncer { target: bar; text: bar.spokenText }   // each new text, once
//   announce(): the same text once more (another bar that reads the same)

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class AccessibleAnnouncer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    explicit AccessibleAnnouncer(QObject *parent = nullptr);

    QQuickItem *target() const { return _target; }
    void setTarget(QQuickItem *target);
    const QString &text() const { return _text; }
    void setText(const QString &text);

    Q_INVOKABLE void announce();

    // Tellings so far (tests).
    int told() const { return _told; }

Q_SIGNALS:
    void targetChanged();
    void textChanged();

private:
    bool _showing() const;
    void _tell();

    QPointer<QQuickItem> _target;
    QString _text;
    bool _queued = false;
    // The target showed when the first request of this turn came: a target that appears meanwhile
    // is spoken for its appearing.
    bool _showedAtRequest = false;
    int _told = 0;
};

} // namespace velmo
