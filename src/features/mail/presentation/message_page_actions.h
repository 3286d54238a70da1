#pragma once

// The message page's own actions on its one message (the app bar's flag, archive or bring back,
// delete), through a MessageActionRunner made from the app's container at the tap, which leaves
// out a second action on a message already being acted on.

#include "features/mail/domain/message_item.h"
#include "features/mail/presentation/message_action.h"

#include <functional>

class QObject;

namespace velmo {

// A removal calls `close` once the message has gone (its undo bar is up), unless `owner` has gone
// by then; after a failure the page stays open under the error.
void runPageAction(QObject *owner, const MessageItem &message, MessageAction action, bool removal,
                   std::function<void()> close);

} // namespace velmo
