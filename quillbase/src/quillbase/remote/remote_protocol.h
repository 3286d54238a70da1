#pragma once

// The records that remote-mailbox operations exchange. They have JSON forms because the relayed
// remote receives them from the relay as JSON.

#include "core/json/json.h"
#include "quillbase/records/mail_summary.h"
#include "quillbase/remote/mailbox_role.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace velmo {

// Index order matters; the wire string is the name.
enum class MailFlag { seen, flagged, answered };

namespace mail_flag {
QString wire(MailFlag flag);
std::optional<MailFlag> parse(const QString &text);
// "\\Seen", "\\Flagged", "\\Answered".
QByteArray imapFlag(MailFlag flag);
} // namespace mail_flag

struct FolderStatus {
    qint64 uidValidity = 0; // 0 when the server gave none
    std::optional<qint64> uidNext;
    qint64 exists = 0;
    // HIGHESTMODSEQ where the server keeps mod-sequences (CONDSTORE); not part of the JSON form.
    std::optional<qint64> highestModSeq;

    Json toJson() const;
    // Every key optional; numbers truncated.
    static FolderStatus fromJson(const Json &json);
    friend bool operator==(const FolderStatus &, const FolderStatus &) = default;
};

struct RemoteFolder {
    QString path; // full server path, decoded from modified UTF-7
    QString name; // last path segment
    MailboxRole role = MailboxRole::other;

    Json toJson() const;
    static RemoteFolder fromJson(const Json &json);
    friend bool operator==(const RemoteFolder &, const RemoteFolder &) = default;
};

struct FlagState {
    bool seen = false;
    bool flagged = false;
    bool answered = false;

    Json toJson() const;
    // Each flag is true only for the JSON literal true.
    static FlagState fromJson(const Json &json);
    friend bool operator==(const FlagState &, const FlagState &) = default;
};

struct MailAttachment {
    QString fetchId; // IMAP body-part number such as "2" or "1.2"
    QString fileName;
    QString mediaType; // type/subtype
    std::optional<qint64> size;

    Json toJson() const;
    static MailAttachment fromJson(const Json &json);
    friend bool operator==(const MailAttachment &, const MailAttachment &) = default;
};

struct MailBody {
    std::optional<QString> html;
    std::optional<QString> plain;
    QList<MailAttachment> attachments;

    Json toJson() const;
    static MailBody fromJson(const Json &json);
    friend bool operator==(const MailBody &, const MailBody &) = default;
};

struct SentEnvelope {
    QList<MailContact> recipients; // To, then Cc
    qint64 date = 0; // milliseconds of the UTC instant

    Json toJson() const;
    static SentEnvelope fromJson(const Json &json);
    friend bool operator==(const SentEnvelope &, const SentEnvelope &) = default;
};

} // namespace velmo
