/*
 * Converts an EmailAccount to and from its stored JSON and builds edited copies. fromJson requires
 * the identity, login and endpoint fields and fills in defaults for the optional ones. It reads
 * the older "signature" key only when "signatureText" is absent.
 */
#include "features/accounts/domain/email_account.h"

#include "core/errors/velmo_error.h"
#include "quillbase/records/record_json.h"

namespace velmo {

EmailAccount EmailAccount::copyWith(const Changes &changes) const
{
    // Starts from a full copy, so every field that Changes leaves out keeps its value.
    EmailAccount next = *this;
    if (changes.notificationsEnabled)
        next.notificationsEnabled = *changes.notificationsEnabled;
    // A set senderName replaces the name; Changes offers no way to clear it.
    if (changes.senderName)
        next.senderName = changes.senderName;
    // The outer optional says whether to change the signature; the inner one, possibly empty,
    // becomes the new value, and an empty one brings back the default signature.
    if (changes.signature)
        next.signatureText = *changes.signature;
    return next;
}

Json EmailAccount::toJson() const
{
    Json j = Json::object();
    j["id"] = json::toStd(id);
    j["email"] = json::toStd(email);
    j["provider"] = json::toStd(provider.id());
    j["auth"] = json::toStd(wireName(auth));
    j["username"] = json::toStd(username);
    j["imap"] = imap.toJson();
    j["smtp"] = smtp.toJson();
    j["createdAt"] = std::int64_t(createdAt);
    if (senderName)
        j["senderName"] = json::toStd(*senderName);
    if (signatureText)
        j["signatureText"] = json::toStd(*signatureText);
    j["notificationsEnabled"] = notificationsEnabled;
    // Written only when true, so accounts that are not relay-held carry no such key and read back
    // as false.
    if (onRelay)
        j["onRelay"] = true;
    return j;
}

EmailAccount EmailAccount::fromJson(const Json &value)
{
    json::requireObject(value, "account");
    EmailAccount a;
    a.id = json::requireString(value, "id");
    a.email = json::requireString(value, "email");
    a.provider = MailProvider::parse(json::optionalString(value, "provider"));
    a.auth = parseAuthMethod(json::optionalString(value, "auth"));
    a.username = json::requireString(value, "username");
    a.imap = ServerEndpoint::fromJson(json::requireObjectField(value, "imap"));
    a.smtp = ServerEndpoint::fromJson(json::requireObjectField(value, "smtp"));
    // A missing createdAt reads as 0.
    a.createdAt = records::optionalTruncated(value, "createdAt", records::kMinMillis, records::kMaxMillis).value_or(0);
    a.senderName = json::optionalString(value, "senderName");

    // "signatureText" wins whenever the key is there, null included; older versions wrote "signature",
    // which counts only when it holds more than blanks.
    if (value.contains("signatureText")) {
        a.signatureText = json::optionalString(value, "signatureText");
    } else if (const Json *old = json::field(value, "signature"); old && old->is_string()) {
        const QString text = json::toQString(old->get<std::string>());
        // An old signature made only of blanks is dropped, leaving the default signature.
        if (!text.trimmed().isEmpty())
            a.signatureText = text;
    }

    // A missing notificationsEnabled means on and a missing onRelay means off, matching the
    // struct's defaults.
    a.notificationsEnabled = json::optionalBool(value, "notificationsEnabled").value_or(true);
    a.onRelay = json::optionalBool(value, "onRelay").value_or(false);
    return a;
}

} // namespace velmo
