#pragma once

// The rows of a message list, built from the messages as the cache lists them (newest first): a
// day header before the first conversation of each day, one row per conversation (every listed
// message of one thread, standing where its newest one stands), and under a conversation the user
// opened, one row for the rest of its thread. Pure: the list model applies the result as a keyed
// diff.
//
// Keys: a conversation is its first message's MessageRef::key(), its opened thread "thread:" and
// the thread key, a header "day:" and its text.

#include "features/mail/domain/message_item.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimeZone>

namespace velmo {

struct MessageRow {
    enum class Kind { day, conversation, thread };

    Kind kind = Kind::conversation;
    QString key;
    // A header's text ("Сегодня", "Вчера", …).
    QString dayText;
    // A conversation: its listed messages, first one newest. A thread row: the conversation's first.
    QList<MessageItem> messages;

    // Conversations only.
    // The user wrote the first message: the tile shows recipients instead of the sender.
    bool outgoing = false;
    // "Кому: …", "Без получателя" or the sender's display name.
    QString title;
    // The contact the avatar stands for.
    QString avatarName;
    QString avatarAddress;
    // The mailbox's address when the list shows several mailboxes; empty otherwise.
    QString accountLabel;
    // shortMailDate of the first message.
    QString date;
    // The thread has other messages to show under the tile.
    bool expandable = false;
    bool expanded = false;

    const MessageItem &first() const { return messages.first(); }

    friend bool operator==(const MessageRow &, const MessageRow &) = default;
};

struct MessageRowsInput {
    // Keys of messages swiped away (and not back yet).
    QSet<QString> hidden;
    // Thread keys of opened conversations.
    QSet<QString> expanded;
    // Account id to address, only with two or more accounts.
    QHash<QString, QString> accountLabels;
    // The user's own addresses, lower-cased.
    QSet<QString> ownAddresses;
    qint64 nowMs = 0;
    QTimeZone zone = QTimeZone::systemTimeZone();
    // Rows of an earlier build with the same inputs on the same day, by key: a conversation whose
    // messages are all equal takes that row's texts and messages instead of making them again.
    const QList<MessageRow> *previous = nullptr;
    const QHash<QString, int> *previousIndex = nullptr;
};

QList<MessageRow> buildMessageRows(const QList<MessageItem> &messages, const MessageRowsInput &input);

// The title of a conversation's tile: "Кому: " and the recipients' names joined by ", " for an
// outgoing message with recipients, "Без получателя" for one without, else the sender's name.
QString tileTitle(const MessageItem &item, bool outgoing);

// The message is the user's own as a tile sees it: in the sent or drafts folder, or sent from one
// of the user's addresses.
bool isOutgoing(const MessageItem &item, const QSet<QString> &ownAddresses);
// The same for a thread's row, where drafts do not count.
bool isOwnInThread(const MessageItem &item, const QSet<QString> &ownAddresses);

} // namespace velmo
