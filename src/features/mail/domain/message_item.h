#pragma once

#include "core/async/clock.h"
#include "core/json/json.h"
#include "quillbase/classify/mail_category.h"
#include "quillbase/records/mail_summary.h"
#include "quillbase/remote/mailbox_role.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

namespace velmo {

// Where one message lives: account, folder path and UID.
struct MessageRef {
    QString accountId;
    QString mailbox;
    qint64 uid = 0;

    MessageRef() = default;
    MessageRef(QString accountId, QString mailbox, qint64 uid)
        : accountId(std::move(accountId)), mailbox(std::move(mailbox)), uid(uid)
    {
    }

    // "accountId|mailbox|uid": identifies a message in lists, selections and attachment paths.
    QString key() const;
    QString toString() const { return key(); }

    friend bool operator==(const MessageRef &, const MessageRef &) = default;
};

size_t qHash(const MessageRef &ref, size_t seed = 0) noexcept;

// One cached message as screens and agent tools see it.
struct MessageItem {
    static constexpr qint64 kFreshCodeMs = 15 * 60 * 1000;

    MessageRef ref;
    MailboxRole role = MailboxRole::other;
    MailSummary summary;
    MailCategory category = MailCategory::important;
    ClassificationSource categorySource = ClassificationSource::heuristics;
    QString categoryReason;
    std::optional<QString> code;
    int threadSize = 1;

    // Account id, "|", then the thread id, or the reference's key for a message without one.
    QString threadKey() const;
    // A code that arrived less than 15 minutes ago (a date in the future counts as fresh).
    bool hasFreshCode(const Clock &clock = Clock::system()) const;
    // The category as the cache stores it: to write the row back as it was.
    Classification classification() const { return {category, categorySource, categoryReason, code}; }

    friend bool operator==(const MessageItem &, const MessageItem &) = default;
};

struct MailFolder {
    QString accountId;
    QString path;
    QString name;
    MailboxRole role = MailboxRole::other;
    int unread = 0; // unseen messages in the cache

    friend bool operator==(const MailFolder &, const MailFolder &) = default;
};

struct AttachmentInfo {
    QString fetchId;
    QString fileName;
    QString mediaType;
    std::optional<qint64> size; // bytes

    // {"fetchId", "fileName", "mediaType", "size" only when set}
    Json toJson() const;
    // The first three are required text; "size" is any number, truncated.
    static AttachmentInfo fromJson(const Json &value);

    friend bool operator==(const AttachmentInfo &, const AttachmentInfo &) = default;
};

struct MessageBody {
    std::optional<QString> html;
    std::optional<QString> plain;
    QList<AttachmentInfo> attachments;

    friend bool operator==(const MessageBody &, const MessageBody &) = default;
};

} // namespace velmo
