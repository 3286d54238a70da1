/*
 * Converts between MessageItem and the QML messageItem value type: it wraps items in QVariants,
 * unwraps a variant only when it holds a valid messageItem, and parses "accountId|mailbox|uid"
 * keys back into references.
 */
#include "features/mail/presentation/qml_message_item.h"

namespace velmo {

QString QmlMessageItem::role() const
{
    return mailbox_role::wire(_item.role);
}

QDateTime QmlMessageItem::date() const
{
    return QDateTime::fromMSecsSinceEpoch(_item.summary.date);
}

QVariant toQml(const MessageItem &item)
{
    return QVariant::fromValue(QmlMessageItem(item));
}

QVariantList toQml(const QList<MessageItem> &items)
{
    QVariantList list;
    list.reserve(items.size());
    for (const MessageItem &item : items)
        list.append(toQml(item));
    return list;
}

std::optional<MessageItem> messageItemFrom(const QVariant &value)
{
    // Only a variant of exactly QmlMessageItem passes. A default-constructed, invalid gadget gives
    // none as well.
    if (value.metaType() != QMetaType::fromType<QmlMessageItem>())
        return std::nullopt;
    const QmlMessageItem &gadget = *static_cast<const QmlMessageItem *>(value.constData());
    if (!gadget.valid())
        return std::nullopt;
    return gadget.item();
}

std::optional<MessageRef> messageRefFromKey(const QString &key)
{
    // Splitting at the first and the last "|" lets the mailbox hold "|": "acc|A|B|7" gives account
    // "acc", mailbox "A|B", uid 7. The account must be non-empty, and "acc||7" gives an empty
    // mailbox.
    const qsizetype first = key.indexOf(QLatin1Char('|'));
    const qsizetype last = key.lastIndexOf(QLatin1Char('|'));
    if (first <= 0 || last <= first)
        return std::nullopt;
    bool ok = false;
    const qint64 uid = key.mid(last + 1).toLongLong(&ok);
    if (!ok || uid <= 0)
        return std::nullopt;
    return MessageRef(key.left(first), key.mid(first + 1, last - first - 1), uid);
}

} // namespace velmo
