/*
 * Converts pending-action kinds to and from their wire words, and converts a cached message to and
 * from one JSON object. The words live in one array indexed by the enum's value, so wire and parse
 * stay inverse only while the array follows the enum's order. Reading a message requires every
 * field except the code and throws FormatError on an unknown category or source.
 */
#include "features/mail/domain/pending_action.h"

#include "core/errors/velmo_error.h"

#include <array>

namespace velmo {

namespace {

// Position i is PendingAction::Kind(i). This order must match the enum: move, erase, seen,
// flagged.
constexpr std::array<const char *, 4> kKinds{"move", "erase", "seen", "flagged"};

} // namespace

namespace pending_action {

QString wire(PendingAction::Kind kind)
{
    return QString::fromLatin1(kKinds[std::size_t(kind)]);
}

std::optional<PendingAction::Kind> parse(const QString &text)
{
    // The match is exact and case-sensitive. Any other text gives nullopt.
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (text == QLatin1String(kKinds[i]))
            return PendingAction::Kind(i);
    }
    return std::nullopt;
}

} // namespace pending_action

Json messageItemToJson(const MessageItem &item)
{
    Json j = Json::object();
    j["account"] = json::toStd(item.ref.accountId);
    j["mailbox"] = json::toStd(item.ref.mailbox);
    j["uid"] = item.ref.uid;
    j["role"] = json::toStd(mailbox_role::wire(item.role));
    j["summary"] = item.summary.toJson();
    j["category"] = json::toStd(wireName(item.category));
    j["categorySource"] = json::toStd(wireName(item.categorySource));
    j["categoryReason"] = json::toStd(item.categoryReason);
    // Written only when present. optionalString reads an absent key back as none, so an item
    // without a code round-trips.
    if (item.code)
        j["code"] = json::toStd(*item.code);
    j["threadSize"] = item.threadSize;
    return j;
}

MessageItem messageItemFromJson(const Json &value)
{
    json::requireObject(value, "message");
    MessageItem item;
    item.ref = MessageRef(json::requireString(value, "account"), json::requireString(value, "mailbox"),
                          json::requireInt64(value, "uid", 0));
    item.role = mailbox_role::parse(json::requireString(value, "role"));
    item.summary = MailSummary::fromJson(json::requireObjectField(value, "summary"));
    const std::optional<MailCategory> category = tryParseMailCategory(json::requireString(value, "category"));
    const std::optional<ClassificationSource> source =
        tryParseClassificationSource(json::requireString(value, "categorySource"));
    // An unknown category or source is an error here rather than falling back to the struct's
    // defaults.
    if (!category || !source)
        throw FormatError(QStringLiteral("message: unknown category or category source"));
    item.category = *category;
    item.categorySource = *source;
    item.categoryReason = json::requireString(value, "categoryReason");
    item.code = json::optionalString(value, "code");
    item.threadSize = int(json::requireInt64(value, "threadSize", 1, INT32_MAX));
    return item;
}

} // namespace velmo
