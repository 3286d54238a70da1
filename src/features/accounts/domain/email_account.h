#pragma once

#include "core/json/json.h"
#include "quillbase/connection/auth_method.h"
#include "quillbase/connection/mail_provider.h"
#include "quillbase/connection/server_endpoint.h"
#include "quillbase/records/mail_summary.h"

#include <QString>

#include <optional>

namespace velmo {

// One configured mailbox. Its secret is kept apart (AccountSecret, in secure storage).
struct EmailAccount {
    QString id;
    QString email;
    MailProvider provider = MailProvider::custom;
    AuthMethod auth = AuthMethod::password;
    QString username; // login name for IMAP and SMTP
    ServerEndpoint imap;
    ServerEndpoint smtp;
    qint64 createdAt = 0; // milliseconds since the epoch
    std::optional<QString> senderName;
    std::optional<QString> signatureText; // none means the default signature
    bool notificationsEnabled = true;
    bool onRelay = false; // the relay holds this mailbox and carries its mail

    bool mailViaRelay() const { return onRelay; }
    // The From of outgoing mail.
    MailContact sender() const { return MailContact(email, senderName); }

    struct Changes {
        std::optional<bool> notificationsEnabled; // absent keeps the old value
        std::optional<QString> senderName; // absent keeps the old value
        // Given (even as an empty optional) replaces the signature: {.signature = std::optional<QString>()}
        // clears it; left out keeps it.
        std::optional<std::optional<QString>> signature;
    };
    EmailAccount copyWith(const Changes &changes) const;

    // Keys in a fixed order; "senderName" and "signatureText" only when set, "onRelay" only when true.
    Json toJson() const;
    // Tolerant of accounts stored by earlier versions (see the reader); throws FormatError when a
    // required field is missing or a field has the wrong type.
    static EmailAccount fromJson(const Json &value);

    friend bool operator==(const EmailAccount &, const EmailAccount &) = default;
};

} // namespace velmo
