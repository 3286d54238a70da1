#pragma once

// The one multi-selection of messages of the app (inbox, folders, search, the shell's bar): items
// keyed by MessageRef::key(), in the order they were added.

#include "features/mail/domain/message_item.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class MessageSelection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one per app: MailScreenState.selection")
    Q_PROPERTY(int count READ count NOTIFY changed)
    // Only changes between empty and not: the shell watches this alone.
    Q_PROPERTY(bool nonEmpty READ nonEmpty NOTIFY nonEmptyChanged)
    // The keys in selection order; a binding on it re-evaluates with every change.
    Q_PROPERTY(QStringList keys READ keys NOTIFY changed)
    // The selected messages (messageItem values) in selection order.
    Q_PROPERTY(QVariantList items READ qmlItems NOTIFY changed)
public:
    explicit MessageSelection(QObject *parent = nullptr) : QObject(parent) {}

    int count() const { return int(_order.size()); }
    bool nonEmpty() const { return !_order.isEmpty(); }
    bool isEmpty() const { return _order.isEmpty(); }
    QStringList keys() const { return _order; }
    // In selection order.
    QList<MessageItem> items() const;
    Q_INVOKABLE bool contains(const QString &key) const { return _items.contains(key); }
    bool contains(const MessageRef &ref) const { return _items.contains(ref.key()); }

    // Adds the item under its key, or removes it when the key is there.
    void toggle(const MessageItem &item);
    // Exactly the given items afterwards; the previous selection is not kept.
    void selectAll(const QList<MessageItem> &items);
    // Empties the selection; nothing happens (no signal) when it is empty.
    void clear();

    // QML: a messageItem (or a list of them).
    Q_INVOKABLE void toggle(const QVariant &item);
    Q_INVOKABLE void selectAll(const QVariantList &items);
    Q_INVOKABLE void clearAll() { clear(); }

    QVariantList qmlItems() const;

Q_SIGNALS:
    // `changedKeys`: the keys that entered or left the selection (for list models' dataChanged).
    void changed(const QStringList &changedKeys);
    void nonEmptyChanged();

private:
    void _replace(QStringList order, QHash<QString, MessageItem> items);

    QStringList _order;
    QHash<QString, MessageItem> _items;
};

} // namespace velmo
