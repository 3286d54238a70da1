#pragma once

// The ENVELOPE of a FETCH answer, read straight from its bytes. Header words are decoded
// (RFC 2047, raw 8-bit by the usual fallbacks); Message-IDs stay as the server wrote them.

#include "quillbase/imap/imap_parser.h"
#include "quillbase/records/mail_summary.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmo {

struct ImapAddress {
    QString name; // decoded display name, empty when none
    QString mailbox; // local part as given
    QString host; // empty when none

    // mailbox@host as the server gave it; placeholders for a missing part are read as empty.
    QString address() const;
    // Both the local part and the domain are known.
    bool isComplete() const;
    // The contact shown for it: one without an address (email "") when incomplete.
    MailContact contact() const;
    friend bool operator==(const ImapAddress &, const ImapAddress &) = default;
};

struct ImapEnvelope {
    std::optional<QString> dateText; // the Date header as given
    std::optional<qint64> date; // dateText read, milliseconds UTC
    std::optional<QString> subject; // decoded
    QList<ImapAddress> from;
    QList<ImapAddress> sender;
    QList<ImapAddress> replyTo;
    QList<ImapAddress> to;
    QList<ImapAddress> cc;
    QList<ImapAddress> bcc;
    std::optional<QString> inReplyTo; // as given, untrimmed
    std::optional<QString> messageId; // as given, untrimmed
};

// None when the value is not an envelope (wrong shape, too few fields). A FETCH answer's ENVELOPE
// comes raw (imap_parser.h) and is read in place; a tree is read from its wire form.
std::optional<ImapEnvelope> parseEnvelope(const ImapValue &value);
// The envelope list as written, "(" to ")".
std::optional<ImapEnvelope> parseEnvelope(QByteArrayView wire);

} // namespace velmo
