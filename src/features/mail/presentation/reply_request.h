#pragma once

// What a reply quotes: the text the message page shows for a body, and the request the reply bar
// hands to compose.

#include "features/compose/domain/outgoing_message.h"
#include "features/mail/domain/message_item.h"

#include <QString>

#include <optional>

namespace velmo {

// The text the page shows for a body and a reply quotes: the plain text when it is not blank, else
// the HTML as text when that is not blank; none when there is neither (or no body yet).
std::optional<QString> messageText(const std::optional<MessageBody> &body);

// The request the reply bar hands to compose: the shown text as the quote (empty while the body is
// not loaded or has no text), the body's attachments.
ComposeRequest replyRequest(ComposeMode mode, const MessageItem &item, const std::optional<MessageBody> &body);

} // namespace velmo
