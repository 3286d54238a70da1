#pragma once

// A cached message as QML holds it: the value type `messageItem`, read-only fields over one
// MessageItem. QML reads its fields and hands it back whole (to the selection, the runner, the
// sheet), so C++ gets the very item the list showed.

#include "features/mail/domain/message_item.h"
#include "shared/domain/shown_text.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmo {

class QmlMessageItem {
    Q_GADGET
    QML_VALUE_TYPE(messageItem)
    Q_PROPERTY(bool valid READ valid)
    Q_PROPERTY(QString key READ key)
    Q_PROPERTY(QString accountId READ accountId)
    Q_PROPERTY(QString mailbox READ mailbox)
    Q_PROPERTY(double uid READ uid)
    // The folder role's wire string ("inbox", "archive", …).
    Q_PROPERTY(QString role READ role)
    Q_PROPERTY(QString subject READ subject)
    Q_PROPERTY(QString preview READ preview)
    Q_PROPERTY(QString senderName READ senderName)
    Q_PROPERTY(QString senderEmail READ senderEmail)
    Q_PROPERTY(QDateTime date READ date)
    Q_PROPERTY(bool seen READ seen)
    Q_PROPERTY(bool flagged READ flagged)
    Q_PROPERTY(bool answered READ answered)
    Q_PROPERTY(bool hasAttachments READ hasAttachments)
    // MailCategory index (SorelTheme.category takes it).
    Q_PROPERTY(int category READ category)
    Q_PROPERTY(QString categoryReason READ categoryReason)
    // Empty when the message has no code.
    Q_PROPERTY(QString code READ code)
    Q_PROPERTY(int threadSize READ threadSize)
    Q_PROPERTY(QString threadKey READ threadKey)

public:
    QmlMessageItem() = default;
    explicit QmlMessageItem(MessageItem item) : _item(std::move(item)), _valid(true) {}

    const MessageItem &item() const { return _item; }
    bool valid() const { return _valid; }
    QString key() const { return _valid ? _item.ref.key() : QString(); }
    QString accountId() const { return _item.ref.accountId; }
    QString mailbox() const { return _item.ref.mailbox; }
    double uid() const { return double(_item.ref.uid); }
    QString role() const;
    // As shown: shown_text.h keeps them from passing for other text.
    QString subject() const { return isolatedText(_item.summary.subject); }
    QString preview() const { return _item.summary.preview; }
    QString senderName() const { return shownName(_item.summary.from); }
    QString senderEmail() const { return shownAddress(_item.summary.from.email()); }
    QDateTime date() const;
    bool seen() const { return _item.summary.seen; }
    bool flagged() const { return _item.summary.flagged; }
    bool answered() const { return _item.summary.answered; }
    bool hasAttachments() const { return _item.summary.hasAttachments; }
    int category() const { return int(_item.category); }
    QString categoryReason() const { return _item.categoryReason; }
    QString code() const { return _item.code.value_or(QString()); }
    int threadSize() const { return _item.threadSize; }
    QString threadKey() const { return _valid ? _item.threadKey() : QString(); }

    friend bool operator==(const QmlMessageItem &, const QmlMessageItem &) = default;

private:
    MessageItem _item;
    bool _valid = false;
};

// A QVariant holding a messageItem.
QVariant toQml(const MessageItem &item);
QVariantList toQml(const QList<MessageItem> &items);
// The MessageItem in a QVariant from QML (a messageItem), none for anything else.
std::optional<MessageItem> messageItemFrom(const QVariant &value);

// "accountId|mailbox|uid" back into a reference (the mailbox may hold "|"); none when malformed.
std::optional<MessageRef> messageRefFromKey(const QString &key);

} // namespace velmo

Q_DECLARE_METATYPE(velmo::QmlMessageItem)
