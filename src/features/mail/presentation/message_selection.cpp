/*
 * Keeps the selection as a key list in insertion order, beside a hash from key to item. Every
 * mutator builds a new order and hash and hands them to _replace. _replace does nothing when both
 * are unchanged. Otherwise it works out which keys entered, left or got a different item, stores
 * the new state and emits changed with those keys. It also emits nonEmptyChanged when the
 * selection goes from empty to non-empty or back.
 */
#include "features/mail/presentation/message_selection.h"

#include "features/mail/presentation/qml_message_item.h"

#include <QSet>

namespace velmo {

QList<MessageItem> MessageSelection::items() const
{
    QList<MessageItem> list;
    list.reserve(_order.size());
    for (const QString &key : _order)
        list.append(_items.value(key));
    return list;
}

QVariantList MessageSelection::qmlItems() const
{
    return toQml(items());
}

void MessageSelection::toggle(const MessageItem &item)
{
    const QString key = item.ref.key();
    QStringList order = _order;
    QHash<QString, MessageItem> items = _items;
    // Working on copies lets _replace compare the old state with the new one before anything is
    // stored.
    if (items.remove(key)) {
        order.removeOne(key);
    } else {
        items.insert(key, item);
        order.append(key);
    }
    _replace(std::move(order), std::move(items));
}

void MessageSelection::selectAll(const QList<MessageItem> &list)
{
    QStringList order;
    QHash<QString, MessageItem> items;
    for (const MessageItem &item : list) {
        const QString key = item.ref.key();
        // A duplicate key keeps its first position, but the later item wins: [A, B, A'] gives the
        // order A, B with A' stored.
        if (!items.contains(key))
            order.append(key);
        items.insert(key, item);
    }
    _replace(std::move(order), std::move(items));
}

void MessageSelection::clear()
{
    if (_order.isEmpty())
        return;
    _replace({}, {});
}

void MessageSelection::toggle(const QVariant &item)
{
    if (auto message = messageItemFrom(item))
        toggle(*message);
}

void MessageSelection::selectAll(const QVariantList &list)
{
    QList<MessageItem> items;
    for (const QVariant &value : list) {
        if (auto message = messageItemFrom(value))
            items.append(*message);
    }
    selectAll(items);
}

void MessageSelection::_replace(QStringList order, QHash<QString, MessageItem> items)
{
    if (order == _order && items == _items)
        return;
    QStringList changedKeys;
    for (const QString &key : _order) {
        // A key counts as changed when it left or when its item differs. Keys new to the selection
        // are picked up by the second loop.
        if (!items.contains(key) || !(items.value(key) == _items.value(key)))
            changedKeys.append(key);
    }
    for (const QString &key : order) {
        if (!_items.contains(key))
            changedKeys.append(key);
    }
    const bool wasEmpty = _order.isEmpty();
    _order = std::move(order);
    _items = std::move(items);
    Q_EMIT changed(changedKeys);
    if (wasEmpty != _order.isEmpty())
        Q_EMIT nonEmptyChanged();
}

} // namespace velmo
