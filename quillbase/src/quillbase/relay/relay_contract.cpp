/*
 * Builds the relay's URL paths, each with its id percent-encoded as a single segment, and converts
 * the relay's request and response records to and from JSON. Optional fields are left out when
 * unset. Times use two wire forms: OAuthAccess carries range-checked epoch milliseconds, while
 * pairings and browsers carry ISO-8601 UTC strings. A pairing status the client does not know is
 * read as expired.
 */
#include "quillbase/relay/relay_contract.h"

#include "core/errors/velmo_error.h"
#include "quillbase/records/record_json.h"

namespace velmo {

namespace {

// Leaves the key out entirely rather than writing null.
void putOptional(Json &j, const char *key, const std::optional<QString> &value)
{
    if (value)
        j[key] = json::toStd(*value);
}

} // namespace

// --- paths ---

QString RelayPaths::encodeComponent(const QString &id)
{
    // "%2E" is "." to every URL parser (QUrl decodes it back and the HTTP layer then resolves the
    // segment away), so no spelling of these ids stays one segment of its own.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        throw FormatError(QStringLiteral("relay id \"%1\" cannot be a path segment").arg(id));
    // Everything except unreserved characters and "!~*'()" is percent-encoded, so "/" becomes
    // "%2F" and "a/b c" gives "a%2Fb%20c". The output is pure ASCII, which makes fromLatin1 exact.
    return QString::fromLatin1(QUrl::toPercentEncoding(id, QByteArrayLiteral("!~*'()")));
}

QString RelayPaths::account(const QString &accountId)
{
    // For example, the id "a b" gives "/v1/accounts/a%20b".
    return QStringLiteral("/v1/accounts/") + encodeComponent(accountId);
}

QString RelayPaths::accountAccessToken(const QString &accountId)
{
    return account(accountId) + QStringLiteral("/access-token");
}

QString RelayPaths::accountSend(const QString &accountId)
{
    return account(accountId) + QStringLiteral("/send");
}

QString RelayPaths::accountMail(const QString &accountId)
{
    return account(accountId) + QStringLiteral("/mail");
}

QString RelayPaths::pairing(const QString &id)
{
    return pairings + QLatin1Char('/') + encodeComponent(id);
}

QString RelayPaths::browser(const QString &id)
{
    return browsers + QLatin1Char('/') + encodeComponent(id);
}

// --- registration ---

QString wireName(PushPlatform)
{
    // Every PushPlatform value is sent as "desktop".
    return QStringLiteral("desktop");
}

Json InstallationRegistration::toJson() const
{
    Json j = Json::object();
    j["installationId"] = json::toStd(installationId);
    j["platform"] = json::toStd(wireName(platform));
    // pushToken and pushKey are left out when unset, while hidePreview is always written.
    putOptional(j, "pushToken", pushToken);
    j["appVersion"] = json::toStd(appVersion);
    j["locale"] = json::toStd(locale);
    putOptional(j, "pushKey", pushKey);
    j["hidePreview"] = hidePreview;
    return j;
}

Json InstallationCredentials::toJson() const
{
    Json j = Json::object();
    j["secret"] = json::toStd(secret);
    return j;
}

InstallationCredentials InstallationCredentials::fromJson(const Json &value)
{
    json::requireObject(value, "installation credentials");
    return {json::requireString(value, "secret")};
}

// --- OAuth access ---

Json OAuthAccess::toJson() const
{
    Json j = Json::object();
    j["accessToken"] = json::toStd(accessToken);
    j["expiresAt"] = std::int64_t(expiresAt);
    j["email"] = json::toStd(email);
    putOptional(j, "name", name);
    return j;
}

OAuthAccess OAuthAccess::fromJson(const Json &value)
{
    json::requireObject(value, "OAuth access");
    OAuthAccess a;
    a.accessToken = json::requireString(value, "accessToken");
    // Fractional milliseconds are truncated. A value outside kMinMillis to kMaxMillis throws
    // FormatError.
    a.expiresAt = records::requireTruncated(value, "expiresAt", records::kMinMillis, records::kMaxMillis);
    a.email = json::requireString(value, "email");
    a.name = json::optionalString(value, "name");
    return a;
}

// --- relay-held accounts ---

Json RelayAccountInfo::toJson() const
{
    Json j = Json::object();
    j["accountId"] = json::toStd(accountId);
    j["email"] = json::toStd(email);
    j["provider"] = json::toStd(provider.id());
    j["imap"] = imap.toJson();
    if (smtp)
        j["smtp"] = smtp->toJson();
    putOptional(j, "senderName", senderName);
    putOptional(j, "username", username);
    putOptional(j, "authType", authType);
    return j;
}

RelayAccountInfo RelayAccountInfo::fromJson(const Json &value)
{
    json::requireObject(value, "relay account");
    RelayAccountInfo a;
    a.accountId = json::requireString(value, "accountId");
    a.email = json::requireString(value, "email");
    // A missing provider reaches MailProvider::parse as none rather than failing the read.
    a.provider = MailProvider::parse(json::optionalString(value, "provider"));
    a.imap = ServerEndpoint::fromJson(json::requireObjectField(value, "imap"));
    // imap is required, while smtp is read only when present.
    if (const Json *smtp = json::field(value, "smtp"))
        a.smtp = ServerEndpoint::fromJson(*smtp);
    a.senderName = json::optionalString(value, "senderName");
    a.username = json::optionalString(value, "username");
    a.authType = json::optionalString(value, "authType");
    return a;
}

// --- sending ---

Json RelaySendRequest::toJson() const
{
    Json j = Json::object();
    // The raw message bytes travel as base64 text inside the JSON string.
    j["message"] = message.toBase64().toStdString();
    Json list = Json::array();
    for (const QString &r : recipients)
        list.push_back(json::toStd(r));
    j["recipients"] = std::move(list);
    return j;
}

// --- pairing ---

QString isoUtc(qint64 millis)
{
    // The UTC form carries milliseconds and ends in "Z".
    return QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC).toString(Qt::ISODateWithMs);
}

std::optional<qint64> parseIso(const QString &text)
{
    // Text that Qt cannot read as ISO-8601 gives none, and the caller decides whether that is an
    // error.
    const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        return std::nullopt;
    return t.toMSecsSinceEpoch();
}

Json RelayPairing::toJson() const
{
    Json j = Json::object();
    j["id"] = json::toStd(id);
    j["code"] = json::toStd(code);
    // Unlike OAuthAccess, the pairing's expiry goes on the wire as ISO text, not as a number.
    j["expiresAt"] = json::toStd(isoUtc(expiresAt));
    return j;
}

RelayPairing RelayPairing::fromJson(const Json &value)
{
    json::requireObject(value, "pairing");
    RelayPairing p;
    p.id = json::requireString(value, "id");
    p.code = json::requireString(value, "code");
    const QString expires = json::requireString(value, "expiresAt");
    const auto parsed = parseIso(expires);
    if (!parsed)
        throw FormatError(QStringLiteral("field \"expiresAt\": expected an ISO-8601 date-time"));
    p.expiresAt = *parsed;
    return p;
}

QUrl RelayPairing::link(const QUrl &site) const
{
    // Encoded by hand: QUrlQuery would leave "+" alone, which the page reads as a blank.
    auto encode = [](const QString &v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    QUrl url = site;
    // The site's path is replaced by "/pair". The query is already fully encoded, so StrictMode
    // keeps it as given, and an id of "a+b" arrives as "a%2Bb".
    url.setPath(QStringLiteral("/pair"));
    url.setQuery(QStringLiteral("id=") + encode(id) + QStringLiteral("&c=") + encode(code), QUrl::StrictMode);
    return url;
}

QString wireName(RelayPairingStatus status)
{
    switch (status) {
    case RelayPairingStatus::pending:
        return QStringLiteral("pending");
    case RelayPairingStatus::approved:
        return QStringLiteral("approved");
    case RelayPairingStatus::expired:
        break;
    }
    // Reached for expired and for any value outside the enumerators.
    return QStringLiteral("expired");
}

RelayPairingStatus parseRelayPairingStatus(const std::optional<QString> &wire)
{
    if (wire) {
        // Compares against wireName of each status. A missing or unknown string gives expired.
        for (auto s : {RelayPairingStatus::pending, RelayPairingStatus::approved, RelayPairingStatus::expired}) {
            if (*wire == wireName(s))
                return s;
        }
    }
    return RelayPairingStatus::expired;
}

Json RelayBrowser::toJson() const
{
    Json j = Json::object();
    // Each field is written only when set, so an empty browser record serialises as {}.
    putOptional(j, "id", id);
    putOptional(j, "browser", browser);
    putOptional(j, "os", os);
    if (pairedAt)
        j["pairedAt"] = json::toStd(isoUtc(*pairedAt));
    if (lastSeenAt)
        j["lastSeenAt"] = json::toStd(isoUtc(*lastSeenAt));
    return j;
}

RelayBrowser RelayBrowser::fromJson(const Json &value)
{
    json::requireObject(value, "browser");
    // A missing, non-string or unreadable date gives none instead of throwing, so a bad date never
    // fails the browser record.
    auto date = [&](const char *key) -> std::optional<qint64> {
        const Json *v = json::field(value, key);
        if (!v || !v->is_string())
            return std::nullopt;
        return parseIso(json::toQString(v->get<std::string>()));
    };
    RelayBrowser b;
    b.id = json::optionalString(value, "id");
    b.browser = json::optionalString(value, "browser");
    b.os = json::optionalString(value, "os");
    b.pairedAt = date("pairedAt");
    b.lastSeenAt = date("lastSeenAt");
    return b;
}

} // namespace velmo
