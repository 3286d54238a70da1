#pragma once

// The MIME structure of one message as both body loaders see it: built from the server's
// BODYSTRUCTURE (imap_body_structure.h) or from a whole message parsed locally (mime_message.h),
// with the same part numbers in both cases, so that one set of rules picks the text parts, the
// inline images and the attachment list.

#include "remote_protocol.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>
#include <vector>

namespace velmo {

struct BodyPart {
    QString type;    // lower case; empty when none was given
    QString subtype; // lower case
    QMap<QString, QString> parameters; // lower-case names, decoded values
    std::optional<QString> contentId;  // as written, angle brackets included
    std::optional<QString> description;
    std::optional<QString> encoding; // Content-Transfer-Encoding, lower case
    std::optional<qint64> size;      // octets of the body in its transfer encoding
    std::optional<QString> disposition; // lower case
    QMap<QString, QString> dispositionParameters;
    // The IMAP body-part number ("1", "2.1"); empty for the top-level multipart.
    QString fetchId;
    // Multipart: the parts; message/rfc822: the attached message's body.
    std::vector<BodyPart> children;
    // Bytes of the body in its transfer encoding; only a locally parsed message has them.
    std::optional<QByteArray> content;

    bool is(QStringView type, QStringView subtype) const;
    bool isMultipart() const { return type == QLatin1String("multipart"); }
    bool isMessage() const { return is(u"message", u"rfc822"); }
    // "type/subtype", or empty without a type.
    QString mediaType() const;
    std::optional<QString> charset() const;
    // The Content-Disposition filename, else the Content-Type name.
    std::optional<QString> fileName() const;
    bool isAttachmentDisposition() const { return disposition == QLatin1String("attachment"); }
    // The Content-ID without "<" and ">"; empty when none.
    QString bareContentId() const;
    // fetchId, "1" when empty.
    QString fetchIdOrOne() const;
};

// Inline images larger than this (encoded octets, about 1 MiB decoded) are listed as attachments.
inline constexpr qint64 kMaxInlineImageBytes = 1398101;

// What a body loader shows of a structure. Pointers point into the structure given.
struct BodyLayout {
    const BodyPart *plain = nullptr;
    const BodyPart *html = nullptr;
    std::vector<const BodyPart *> inlineImages;
    QList<MailAttachment> attachments;
};

// Depth-first over every leaf, attached messages included: the first text/plain and text/html
// leaves are the texts, images with a Content-ID are inline, everything else is an attachment.
// A part with a file name and no Content-Disposition counts as an attachment.
BodyLayout layoutBody(const BodyPart &root);
// The list entry of one part: fetch id, file name or "Вложение", type or
// "application/octet-stream", decoded size estimated from the encoded size.
MailAttachment attachmentEntry(const BodyPart &part);

// The part whose text makes the preview: the first text/plain (or untyped) leaf, else the first
// text/html leaf; attachments and the parts of attached messages are not looked at.
const BodyPart *previewPart(const BodyPart &root);
// Some part at any depth has the disposition attachment.
bool hasAttachmentPart(const BodyPart &root);
// The part with this fetch id ("1" also names a single-part body), or null.
const BodyPart *findPart(const BodyPart &root, QStringView fetchId);
// "2", "1.2.3": the only fetch ids that may reach a command.
bool isValidFetchId(QStringView fetchId);

} // namespace velmo
