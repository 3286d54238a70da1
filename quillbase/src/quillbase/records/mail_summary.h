#pragma once

#include "core/json/json.h"
#include "quillbase/classify/mail_signals.h"

#include <QHashFunctions>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

// GMime's address type, so that this header does not pull GLib in front of Qt for every includer.
typedef struct _InternetAddress InternetAddress;

namespace velmo {

struct FetchedMessage;

// One address with an optional display name. The name is never empty: an empty name is none.
class MailContact {
public:
    MailContact() = default;
    explicit MailContact(QString email, std::optional<QString> name = std::nullopt);

    const QString &email() const noexcept { return _email; }
    const std::optional<QString> &name() const noexcept { return _name; }

    // From a parsed address: the email trimmed and lower-cased; the name trimmed, one double quote
    // at each end removed, trimmed again.
    static MailContact fromAddress(const QString &name, const QString &address);
    // From a GMime mailbox address (a group or null gives an empty contact).
    static MailContact fromAddress(InternetAddress *address);

    // The name, else the local part when the "@" is not the first character, else the email.
    QString displayName() const;
    // A new GMime mailbox address with the same name and email; the caller owns the reference.
    InternetAddress *toMailAddress() const;

    // {"email": …, "name": …}; "name" only when set.
    Json toJson() const;
    // Requires "email" as text; takes "name" only when it is text. Nothing is normalised.
    static MailContact fromJson(const Json &json);

    friend bool operator==(const MailContact &a, const MailContact &b) noexcept
    {
        return a._email == b._email && a._name == b._name;
    }
    friend bool operator!=(const MailContact &a, const MailContact &b) noexcept { return !(a == b); }

private:
    QString _email;
    std::optional<QString> _name;
};

size_t qHash(const MailContact &contact, size_t seed = 0) noexcept;

// An address that can be written into a header and an envelope as it is: one "@" with text on
// both sides and nothing that ends an address, a header line or a command.
bool isSendableAddress(const QString &address);

// The header-level record of one message. `date` is milliseconds since the epoch (UTC).
struct MailSummary {
    qint64 uid = 0;
    std::optional<QString> messageId;
    std::optional<QString> inReplyTo;
    std::optional<QString> threadId;
    MailContact from;
    QList<MailContact> to;
    QList<MailContact> cc;
    std::optional<MailContact> replyTo;
    QString subject;
    QString preview;
    qint64 date = 0;
    bool seen = false;
    bool flagged = false;
    bool answered = false;
    bool hasAttachments = false;
    qint64 size = 0;
    // Lower-case header name to the value as received.
    QMap<QString, QString> signalHeaders;
    QList<QString> labels;

    // The classifier's input; `ownAddresses` are compared exactly with the To and Cc addresses.
    MailSignals signals(bool inJunkFolder, bool knownCorrespondent, const QSet<QString> &ownAddresses) const;

    Json toJson() const;
    // Throws FormatError when a required field is missing or a field has the wrong shape.
    static MailSummary fromJson(const Json &json);
    // One summary from one fetched message (summary_fetch.h): the envelope first, the fetched
    // headers where it lacks a value; `nowMs` is the date when nothing else gives one.
    static MailSummary fromMimeMessage(const FetchedMessage &message, const QString &preview, qint64 nowMs);

    friend bool operator==(const MailSummary &, const MailSummary &) = default;
};

// The thread key of a message: "gm:" + the Gmail thread id when there is one, else the first
// message id of References, In-Reply-To or Message-ID (raw header values), else none.
std::optional<QString> threadKey(const std::optional<QString> &gmailThreadId, const std::optional<QString> &references,
                                 const std::optional<QString> &inReplyTo, const std::optional<QString> &messageId);

} // namespace velmo
