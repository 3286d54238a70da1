#pragma once

// An outgoing message as the MIME writer takes it (quillbase/mime/mime_writer.h): the mailbox's
// sender, a reply's thread from the answered message's summary.

#include "features/compose/domain/outgoing_message.h"
#include "quillbase/mime/mime_writer.h"

namespace velmo {

MimeDraft mimeDraft(const OutgoingMessage &message);

// The message built (OutgoingMime::build, which throws what it lists).
inline OutgoingMime outgoingMime(const OutgoingMessage &message, qint64 nowMs)
{
    return OutgoingMime::build(mimeDraft(message), nowMs);
}

} // namespace velmo
