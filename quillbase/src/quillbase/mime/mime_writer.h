#pragma once

// MIME writing through GMime 3 (beside the reader, mime_message.h; no GLib header here): the form
// of a message being sent. Building checks the draft and fixes Message-ID and Date, so that every
// rendering (SMTP, relay, Sent copy) is the same message. Rendering picks the transfer encodings:
// 8-bit text only where the receiving side announced it can take it.
//
// Nothing typed by the user reaches a header unencoded: addresses with control characters, blanks
// or address punctuation are refused, names and the subject lose their line breaks and are written
// as encoded words where needed (always when they hold "=?", which receivers would decode), media
// types are reduced to "type/subtype". A reply's References lists every id of the original's
// References that can be read, then the original's own Message-ID.

#include "core/errors/velmo_error.h"
#include "quillbase/records/mail_summary.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// GMime's stream type, so that this header does not pull GLib in front of Qt.
typedef struct _GMimeStream GMimeStream;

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

// A rendered message in GMime's own buffer, read piece by piece (SMTP's DATA), so that a large
// message is held once. Copies share the buffer.
class RenderedMime {
public:
    qint64 size() const { return _size; }
    // From `offset`, `length` bytes (all that follow when negative).
    QByteArray mid(qint64 offset, qint64 length) const;

private:
    friend class OutgoingMime;
    std::shared_ptr<const void> _owner;
    const char *_data = nullptr;
    qint64 _size = 0;
};

// What a message is written from.
struct MimeDraft {
    MailContact from;
    QList<MailContact> to, cc, bcc;
    QString subject;
    QString text;
    // The answered message's Message-ID and References as its summary stores them; none for new
    // mail and forwards.
    std::optional<QString> originalMessageId;
    QString originalReferences;
    struct Attachment {
        QString path; // read when the message is written
        QString fileName;
        QString mediaType;
    };
    QList<Attachment> attachments;
};

class OutgoingMime {
public:
    enum class Transfer {
        sevenBit, // quoted-printable or base64 for anything beyond ASCII
        eightBit, // raw UTF-8 text lines (the server announced 8BITMIME)
    };

    // Throws InvalidAddressError, AttachmentReadError (a file that cannot be opened), or
    // FormatError when there is no recipient. Attachments are read only when the message is written.
    static OutgoingMime build(const MimeDraft &draft, qint64 nowMs);

    // The whole message with CRLF line ends. The Bcc header is written only with `withBcc` (the
    // Sent copy); the transmitted message never carries it. Renderings of one transfer differ in
    // nothing else. Throws AttachmentReadError when a file cannot be read.
    QByteArray render(Transfer transfer, bool withBcc = false) const;
    // The same, held once. `size`: renderedSize()'s answer when known; the buffer is then made that
    // large at once (grown, it would hold the message twice for a moment). Negative: found first;
    // 0: grown as written.
    RenderedMime renderHeld(Transfer transfer, bool withBcc = false, qint64 size = -1) const;
    // The size render() gives, found without keeping the message.
    qint64 renderedSize(Transfer transfer, bool withBcc = false) const;

    // "<…@…>"
    const QString &messageId() const { return _messageId; }
    // To, Cc and Bcc addresses in this order: the envelope's recipients.
    QStringList recipients() const;
    const QString &sender() const { return _from.email(); }

private:
    struct Attachment {
        QString path;
        QString fileName;
        QByteArray type; // "application"
        QByteArray subtype; // "pdf"
    };

    void _write(GMimeStream *stream, Transfer transfer, bool withBcc) const;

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
