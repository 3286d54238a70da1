#pragma once

// Marks what a message screen shows read, once per screen: the message when it first shows (one
// the user marks unread while it is open stays unread) and the conversation's other unread
// messages once the thread is known (mail arriving in it later stays unread). The marks go out on
// the next turn of the loop, after the page has drawn, and are not cancelled when the page goes.

#include "features/mail/domain/message_item.h"

#include <QList>

namespace velmo {

class ReadMarker {
public:
    // Another message: nothing is marked yet.
    void reset();
    void messageShown(const MessageItem &message);
    // `thread` holds the shown message `shown`, which messageShown marks.
    void threadKnown(const QList<MessageItem> &thread, const MessageRef &shown);

private:
    void _markLater(QList<MessageItem> items);

    bool _messageMarked = false;
    bool _threadMarked = false;
};

} // namespace velmo
