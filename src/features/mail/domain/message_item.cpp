/*
 * Gives a message its identity as a text key and as a hash over the same three fields that the
 * defaulted equality compares. Also groups messages into threads, judges code freshness and
 * converts attachments to and from JSON.
 */
#include "features/mail/domain/message_item.h"

#include "quillbase/records/record_json.h"

namespace velmo {

QString MessageRef::key() const
{
    // For account "a", mailbox "INBOX" and uid 7 this gives "a|INBOX|7".
    return accountId + QLatin1Char('|') + mailbox + QLatin1Char('|') + QString::number(uid);
}

size_t qHash(const MessageRef &ref, size_t seed) noexcept
{
    return qHashMulti(seed, ref.accountId, ref.mailbox, ref.uid);
}

QString MessageItem::threadKey() const
{
    // The account prefix keeps equal thread ids from two accounts apart. A message without a
    // thread id gets its own key, so it forms a thread of one.
    return ref.accountId + QLatin1Char('|') + (summary.threadId ? *summary.threadId : ref.key());
}

bool MessageItem::hasFreshCode(const Clock &clock) const
{
    // The age is in milliseconds. Dated 10 minutes ago, the age is 600000, which is below 900000,
    // so the code is fresh. A future date gives a negative age, which is also fresh.
    return code.has_value() && clock.nowMs() - summary.date < kFreshCodeMs;
}

Json AttachmentInfo::toJson() const
{
    Json j = Json::object();
    j["fetchId"] = json::toStd(fetchId);
    j["fileName"] = json::toStd(fileName);
    j["mediaType"] = json::toStd(mediaType);
    // Left out when unknown; fromJson then reads it back as no size.
    if (size)
        j["size"] = std::int64_t(*size);
    return j;
}

AttachmentInfo AttachmentInfo::fromJson(const Json &value)
{
    json::requireObject(value, "attachment");
    AttachmentInfo a;
    a.fetchId = json::requireString(value, "fetchId");
    a.fileName = json::requireString(value, "fileName");
    a.mediaType = json::requireString(value, "mediaType");
    a.size = records::optionalTruncated(value, "size");
    return a;
}

} // namespace velmo
