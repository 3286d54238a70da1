/*
 * Copies an outgoing message into the MIME writer's draft: the account's sender as From, the
 * recipients, subject, plain text and attachment files, plus a reply's threading data.
 */
#include "features/compose/data/outgoing_mime.h"

namespace velmo {

MimeDraft mimeDraft(const OutgoingMessage &message)
{
    MimeDraft draft;
    draft.from = message.account.sender();
    draft.to = message.to;
    draft.cc = message.cc;
    draft.bcc = message.bcc;
    draft.subject = message.subject;
    draft.text = message.text;
    if (message.original) {
        // These two draft fields are filled only when an answered message is attached; otherwise
        // they keep their defaults.
        draft.originalMessageId = message.original->summary.messageId;
        draft.originalReferences = message.original->summary.signalHeaders.value(QStringLiteral("references"));
    }
    for (const OutgoingAttachment &a : message.attachments)
        draft.attachments.append({a.path, a.fileName, a.mediaType});
    return draft;
}

} // namespace velmo
