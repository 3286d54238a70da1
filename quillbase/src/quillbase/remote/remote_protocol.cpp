/*
 * Gives the remote-mailbox records their JSON forms and gives message flags their wire and IMAP
 * names. Each toJson writes fixed camelCase keys, and optional values only when they are set. Each
 * fromJson first requires an object, then rebuilds the record with its own tolerance: missing
 * FolderStatus numbers become 0, a missing or unknown folder role becomes `other`, and any flag
 * that is not literally true is false, while required strings and the envelope date go through the
 * json require helpers. Nested attachment and contact lists use the element's own toJson and
 * fromJson.
 */
#include "quillbase/remote/remote_protocol.h"

#include "core/errors/velmo_error.h"
#include "quillbase/records/record_json.h"

namespace velmo {

namespace mail_flag {
// The `answered` case falls through to the trailing return.
QString wire(MailFlag flag)
{
    switch (flag) {
    case MailFlag::seen:
        return QStringLiteral("seen");
    case MailFlag::flagged:
        return QStringLiteral("flagged");
    case MailFlag::answered:
        break;
    }
    return QStringLiteral("answered");
}

// Exact, case-sensitive match. Unknown text gives nullopt here, unlike mailbox_role::parse, which
// falls back to a role.
std::optional<MailFlag> parse(const QString &text)
{
    for (auto f : {MailFlag::seen, MailFlag::flagged, MailFlag::answered}) {
        if (wire(f) == text)
            return f;
    }
    return std::nullopt;
}

// These are the IMAP system flag names, with their leading backslash. `answered` takes the
// trailing return.
QByteArray imapFlag(MailFlag flag)
{
    switch (flag) {
    case MailFlag::seen:
        return QByteArrayLiteral("\\Seen");
    case MailFlag::flagged:
        return QByteArrayLiteral("\\Flagged");
    case MailFlag::answered:
        break;
    }
    return QByteArrayLiteral("\\Answered");
}
} // namespace mail_flag

namespace {
// A missing key gives `fallback`. A present value that records::truncatedOf cannot read as a
// number throws FormatError naming the key. The key is built with an explicit length because a
// string_view need not end in a null byte.
qint64 numberOr(const Json &obj, std::string_view key, qint64 fallback)
{
    const Json *v = json::field(obj, key);
    if (!v)
        return fallback;
    auto n = records::truncatedOf(*v);
    if (!n)
        throw FormatError(
            QStringLiteral("field \"%1\": expected a number").arg(QLatin1String(key.data(), qsizetype(key.size()))));
    return *n;
}
} // namespace

// highestModSeq is not written, so fromJson always leaves it unset after a round trip.
Json FolderStatus::toJson() const
{
    Json j = Json::object();
    j["uidValidity"] = uidValidity;
    if (uidNext)
        j["uidNext"] = *uidNext;
    j["exists"] = exists;
    return j;
}

// uidNext is filled only when its key is present, so "no uidNext" and uidNext 0 stay distinct
// across a round trip.
FolderStatus FolderStatus::fromJson(const Json &j)
{
    json::requireObject(j, "FolderStatus");
    FolderStatus s;
    s.uidValidity = numberOr(j, "uidValidity", 0);
    // The presence check comes first because numberOr's fallback would otherwise turn a missing
    // uidNext into 0.
    if (json::field(j, "uidNext"))
        s.uidNext = numberOr(j, "uidNext", 0);
    s.exists = numberOr(j, "exists", 0);
    return s;
}

Json RemoteFolder::toJson() const
{
    Json j = Json::object();
    j["path"] = json::toStd(path);
    j["name"] = json::toStd(name);
    j["role"] = json::toStd(mailbox_role::wire(role));
    return j;
}

// path and name are required through json::requireString. A missing or non-string role, or an
// unknown role string, gives `other`.
RemoteFolder RemoteFolder::fromJson(const Json &j)
{
    json::requireObject(j, "RemoteFolder");
    RemoteFolder f;
    f.path = json::requireString(j, "path");
    f.name = json::requireString(j, "name");
    const Json *role = json::field(j, "role");
    f.role =
        role && role->is_string() ? mailbox_role::parse(json::toQString(role->get<std::string>())) : MailboxRole::other;
    return f;
}

Json FlagState::toJson() const
{
    Json j = Json::object();
    j["seen"] = seen;
    j["flagged"] = flagged;
    j["answered"] = answered;
    return j;
}

FlagState FlagState::fromJson(const Json &j)
{
    json::requireObject(j, "FlagState");
    // False for a missing key and for non-boolean values such as 1 or "true".
    auto isTrue = [&](const char *key) {
        auto it = j.find(key);
        return it != j.end() && it->is_boolean() && it->get<bool>();
    };
    return FlagState{isTrue("seen"), isTrue("flagged"), isTrue("answered")};
}

Json MailAttachment::toJson() const
{
    Json j = Json::object();
    j["fetchId"] = json::toStd(fetchId);
    j["fileName"] = json::toStd(fileName);
    j["mediaType"] = json::toStd(mediaType);
    if (size)
        j["size"] = *size;
    return j;
}

// All three strings are required; size is set only when its key is present.
MailAttachment MailAttachment::fromJson(const Json &j)
{
    json::requireObject(j, "MailAttachment");
    MailAttachment a;
    a.fetchId = json::requireString(j, "fetchId");
    a.fileName = json::requireString(j, "fileName");
    a.mediaType = json::requireString(j, "mediaType");
    if (json::field(j, "size"))
        a.size = numberOr(j, "size", 0);
    return a;
}

Json MailBody::toJson() const
{
    Json j = Json::object();
    if (html)
        j["html"] = json::toStd(*html);
    if (plain)
        j["plain"] = json::toStd(*plain);
    Json list = Json::array();
    for (const auto &a : attachments)
        list.push_back(a.toJson());
    j["attachments"] = std::move(list);
    return j;
}

// html and plain stay unset when absent. A missing "attachments" key gives an empty list, but a
// present one must be an array.
MailBody MailBody::fromJson(const Json &j)
{
    json::requireObject(j, "MailBody");
    MailBody b;
    b.html = json::optionalString(j, "html");
    b.plain = json::optionalString(j, "plain");
    if (json::field(j, "attachments")) {
        for (const auto &a : json::requireArray(j, "attachments"))
            b.attachments.append(MailAttachment::fromJson(a));
    }
    return b;
}

Json SentEnvelope::toJson() const
{
    Json j = Json::object();
    Json list = Json::array();
    for (const auto &c : recipients)
        list.push_back(c.toJson());
    j["recipients"] = std::move(list);
    // The date is written as its millisecond number.
    j["date"] = date;
    return j;
}

// recipients may be absent and then stay empty; date is required.
SentEnvelope SentEnvelope::fromJson(const Json &j)
{
    json::requireObject(j, "SentEnvelope");
    SentEnvelope e;
    if (json::field(j, "recipients")) {
        for (const auto &c : json::requireArray(j, "recipients"))
            e.recipients.append(MailContact::fromJson(c));
    }
    e.date = json::requireInt64(j, "date");
    return e;
}

} // namespace velmo
