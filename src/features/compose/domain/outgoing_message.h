#pragma once

#include "features/accounts/domain/email_account.h"
#include "features/mail/domain/message_item.h"
#include "quillbase/records/mail_summary.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmo {

enum class ComposeMode { blank, reply, replyAll, forward };

// A picked or downloaded file to attach.
struct OutgoingAttachment {
    QString path; // local file
    QString fileName;
    QString mediaType;
    qint64 size = 0; // bytes

    friend bool operator==(const OutgoingAttachment &, const OutgoingAttachment &) = default;
};

// A message ready to send.
struct OutgoingMessage {
    EmailAccount account;
    QList<MailContact> to;
    QList<MailContact> cc;
    QList<MailContact> bcc;
    QString subject;
    QString text; // the plain body
    QList<OutgoingAttachment> attachments;
    std::optional<MessageItem> original; // the message answered: In-Reply-To and References

    // The whole message, the original's cached item included (the outbox keeps unsent mail in a
    // file); the reader is strict and throws FormatError.
    Json toJson() const;
    static OutgoingMessage fromJson(const Json &json);

    friend bool operator==(const OutgoingMessage &, const OutgoingMessage &) = default;
};

// What the compose screen is opened with.
struct ComposeRequest {
    ComposeMode mode = ComposeMode::blank;
    std::optional<OutgoingMessage> restore; // a cancelled scheduled message, reopened
    std::optional<MessageItem> original;
    std::optional<QString> originalText;
    QList<AttachmentInfo> originalAttachments;
    std::optional<QString> accountId;
    QList<MailContact> to;
    QList<MailContact> cc;
    QList<MailContact> bcc;
    std::optional<QString> subject;
    std::optional<QString> body;
    QList<OutgoingAttachment> attachments;

    // From a "mailto:" link: recipients of the path and of "to", "cc", "bcc"; "subject" and "body".
    // Line breaks in the subject become blanks (it goes into a header).
    static ComposeRequest mailto(const QUrl &uri);
    // Reopens a cancelled message; compose takes recipients, text and files from `restore`.
    static ComposeRequest restoring(const OutgoingMessage &message);

    friend bool operator==(const ComposeRequest &, const ComposeRequest &) = default;
};

// Addresses typed or linked, separated by "," or ";", each "address" or "Name <address>". Addresses
// are lower-cased; a piece whose address has no "@", or holds blanks or control characters, is left
// out, so nothing can break a header line.
QList<MailContact> parseAddressList(const std::optional<QString> &text);

} // namespace velmo
