#pragma once

// The wire side of the relay service: endpoint paths and the JSON records of requests and answers.
// Readers take a decoded object and throw FormatError on a missing or wrongly typed required field;
// an optional field must be absent, null or of its type.

#include "core/json/json.h"
#include "quillbase/connection/mail_provider.h"
#include "quillbase/connection/server_endpoint.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace velmo {

class RelayPaths {
public:
    RelayPaths() = delete;

    static QString account(const QString &accountId);
    static QString accountAccessToken(const QString &accountId);
    static QString accountSend(const QString &accountId);
    static QString accountMail(const QString &accountId);
    static QString pairing(const QString &id);
    static QString browser(const QString &id);

    static inline const QString installations = QStringLiteral("/v1/installations");
    static inline const QString pushToken = QStringLiteral("/v1/installations/me/push-token");
    static inline const QString accounts = QStringLiteral("/v1/installations/me/accounts");
    static inline const QString browsers = QStringLiteral("/v1/installations/me/browsers");
    static inline const QString pairings = QStringLiteral("/v1/pairings");

    // Every byte of the UTF-8 form except ASCII letters, digits and - _ . ! ~ * ' ( ) becomes %XX, so
    // an id always stays one path segment. An empty id, "." or ".." would name another path: the
    // builders throw FormatError for them.
    static QString encodeComponent(const QString &id);
};

// The kind of installation; this build always registers as a desktop.
enum class PushPlatform { desktop };
QString wireName(PushPlatform platform);

// What the installation tells the relay about itself. Written only.
struct InstallationRegistration {
    QString installationId;
    PushPlatform platform = PushPlatform::desktop;
    std::optional<QString> pushToken;
    QString appVersion; // version, "+", build number
    QString locale;
    std::optional<QString> pushKey; // standard base64 of the 32-byte push-content key
    bool hidePreview = false;

    Json toJson() const;
};

// The relay's answer to a registration: the installation's bearer secret.
struct InstallationCredentials {
    QString secret;

    Json toJson() const;
    static InstallationCredentials fromJson(const Json &value);
};

// A mail access token the relay issued for a mailbox whose OAuth grant it holds.
struct OAuthAccess {
    QString accessToken;
    qint64 expiresAt = 0; // milliseconds since the epoch
    QString email;
    std::optional<QString> name;

    Json toJson() const;
    static OAuthAccess fromJson(const Json &value);
};

// One relay-held mailbox as the relay lists it for this installation.
struct RelayAccountInfo {
    QString accountId;
    QString email;
    MailProvider provider = MailProvider::custom;
    ServerEndpoint imap;
    std::optional<ServerEndpoint> smtp;
    std::optional<QString> senderName;
    std::optional<QString> username;
    std::optional<QString> authType; // an AuthMethod wire string, as sent

    Json toJson() const;
    static RelayAccountInfo fromJson(const Json &value);
};

// A rendered message to send through the relay.
struct RelaySendRequest {
    QByteArray message; // the complete MIME message
    QStringList recipients;

    Json toJson() const;
};

// A pairing the relay opened.
struct RelayPairing {
    QString id;
    QString code;
    qint64 expiresAt = 0; // milliseconds since the epoch

    Json toJson() const;
    // "expiresAt" must be ISO-8601 text.
    static RelayPairing fromJson(const Json &value);
    // The site with path "/pair" and the query id=<id>&c=<code>; scheme, host and port are the site's.
    QUrl link(const QUrl &site) const;
};

enum class RelayPairingStatus { pending, approved, expired };
QString wireName(RelayPairingStatus status);
// The status whose wire string equals the text; absent or unknown gives expired.
RelayPairingStatus parseRelayPairingStatus(const std::optional<QString> &wire);

// A browser (or other client) paired with this installation. Every field is optional.
struct RelayBrowser {
    std::optional<QString> id;
    std::optional<QString> browser;
    std::optional<QString> os; // "Android" and "iOS" mark phones
    std::optional<qint64> pairedAt; // milliseconds since the epoch
    std::optional<qint64> lastSeenAt;

    Json toJson() const;
    // A date that is not ISO-8601 text, or not text at all, is left absent.
    static RelayBrowser fromJson(const Json &value);
};

// ISO-8601 text of the instant in UTC with milliseconds, ending in "Z".
QString isoUtc(qint64 millis);
// The instant of an ISO-8601 date-time (without an offset it is local time), or nothing.
std::optional<qint64> parseIso(const QString &text);

} // namespace velmo
