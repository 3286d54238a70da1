#include "features/mail/presentation/reply_request.h"

#include "quillbase/text/mail_text.h"

namespace velmo {

std::optional<QString> messageText(const std::optional<MessageBody> &body)
{
    if (!body)
        return std::nullopt;
    if (body->plain && !body->plain->trimmed().isEmpty())
        return *body->plain;
    if (body->html && !body->html->trimmed().isEmpty())
        return htmlToText(*body->html);
    return std::nullopt;
}

ComposeRequest replyRequest(ComposeMode mode, const MessageItem &item, const std::optional<MessageBody> &body)
{
    ComposeRequest r;
    r.mode = mode;
    r.original = item;
    // The quote is what the page showed, so mail with a blank plain part is quoted from its HTML.
    r.originalText = messageText(body).value_or(QString());
    if (body)
        r.originalAttachments = body->attachments;
    r.accountId = item.ref.accountId;
    return r;
}

} // namespace velmo
