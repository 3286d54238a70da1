#pragma once

// The actions on messages, one enum for C++ and QML (MessageAction.Trash, …), and what each shows
// wherever it is offered: the selection bar, the swipes, the message page's app bar, the actions
// sheet. Every caption and icon of an action is here, once.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmo {

namespace message_action {
Q_NAMESPACE
QML_NAMED_ELEMENT(MessageAction)

// In this order.
enum class MessageAction { MarkRead, MarkUnread, Flag, Unflag, Archive, ToInbox, Trash, Spam, NotSpam };
Q_ENUM_NS(MessageAction)

} // namespace message_action

using message_action::MessageAction;

struct MessageActionLook {
    // "markRead", "toInbox", …: the objectName of its buttons and tiles.
    const char *name;
    // The selection bar's, the swipes' and the message page's app-bar caption.
    const char *label;
    // The app bar's own caption where it says more than the label; null: the label.
    const char *tooltip;
    // The actions sheet's tile.
    const char *title;
    const char *icon;
    // The sheet shows its tile in the error colour.
    bool destructive;
};

const MessageActionLook &lookOf(MessageAction action);

// The action of a value QML passed (an int or a MessageAction); none out of range.
std::optional<MessageAction> messageActionFrom(int value);

QString actionName(MessageAction action);
std::optional<MessageAction> actionFromName(const QString &name);

} // namespace velmo
