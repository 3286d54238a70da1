#pragma once

// The MIME form of an outgoing message. Building reads the attachment files and fixes Message-ID
// and Date, so that every rendering (SMTP, relay, Sent copy) is the same message. Rendering picks
// the transfer encodings: 8-bit text only where the receiving side announced it can take it.
//
// Nothing typed by the user reaches a header unencoded: addresses with control characters, blanks
// or address punctuation are refused, names and the subject lose their line breaks and are written
// as encoded words where needed (always when they hold "=?", which receivers would decode), media
// types are reduced to "type/subtype". A reply's References lists every id of the original's
// References that can be read, then the original's own Message-ID.

#include "core/errors/velmo_error.h"
#include "features/compose/domain/outgoing_message.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace velmo {

// A recipient or sender address that could not be written safely into a header or an envelope.
class InvalidAddressError : public VelmoError {
public:
    explicit InvalidAddressError(const QString &address);
};

// An attachment whose file could not be read when the message was built.
class AttachmentReadError : public VelmoError {
public:
    AttachmentReadError(const QString &fileName, const QString &detail);
};

class OutgoingMime {
public:
    enum class Transfer {
        sevenBit, // quoted-printable or base64 for anything beyond ASCII
        eightBit, // raw UTF-8 text lines (the server announced 8BITMIME)
    };

    // Throws InvalidAddressError, AttachmentReadError, or FormatError when there is no recipient.
    static OutgoingMime build(const OutgoingMessage &message, qint64 nowMs);

    // The whole message with CRLF line ends. The Bcc header is written only with `withBcc` (the
    // Sent copy); the transmitted message never carries it. Renderings of one transfer differ in
    // nothing else.
    QByteArray render(Transfer transfer, bool withBcc = false) const;

    // "<…@…>"
    const QString &messageId() const { return _messageId; }
    // To, Cc and Bcc addresses in this order: the envelope's recipients.
    QStringList recipients() const;
    const QString &sender() const { return _from.email(); }

    // Address check shared by headers and envelope.
    static bool isSafeAddress(const QString &address);

private:
    struct Attachment {
        QString fileName;
        QByteArray type; // "application"
        QByteArray subtype; // "pdf"
        QByteArray bytes;
    };

    MailContact _from;
    QList<MailContact> _to, _cc, _bcc;
    QString _subject;
    QString _text; // CRLF line ends, no NUL
    std::optional<QString> _inReplyTo;
    QStringList _references; // "<…>" each
    QString _messageId;
    qint64 _dateMs = 0;
    QList<Attachment> _attachments;
};

} // namespace velmo
