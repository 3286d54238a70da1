#pragma once

// The MIME structure of one message as both body loaders see it: built from the server's
// BODYSTRUCTURE (imap_body_structure.h) or from a whole message parsed locally (mime_message.h),
// with the same part numbers in both cases, so that one set of rules picks the text parts, the
// inline images and the attachment list.

#include "quillbase/remote/remote_protocol.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>
#include <vector>

namespace velmo {

struct BodyPart {
    QString type; // lower case; empty when none was given
    QString subtype; // lower case
    QMap<QString, QString> parameters; // lower-case names, decoded values
    std::optional<QString> contentId; // as written, angle brackets included
    std::optional<QString> description;
    std::optional<QString> encoding; // Content-Transfer-Encoding, lower case
    std::optional<qint64> size; // octets of the body in its transfer encoding
    std::optional<QString> disposition; // lower case
    QMap<QString, QString> dispositionParameters;
    // The IMAP body-part number ("1", "2.1"); empty for the top-level multipart.
    QString fetchId;
    // Multipart: the parts; message/rfc822: the attached message's body.
    std::vector<BodyPart> children;
    // message/rfc822: the attached message's subject, decoded.
    std::optional<QString> messageSubject;
    // Bytes of the body in its transfer encoding; only a locally parsed message has them.
    std::optional<QByteArray> content;
    // A multipart read locally whose parts could not be found (no boundary, or one never found),
    // given as one text/plain part: `content` is its text as it stands, MIME syntax and all.
    bool unparsedMultipart = false;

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

// A type that does not parse ("text" alone, an empty or broken name) is text/plain, as RFC 2045
// reads it. Both are lower case after.
void normaliseMediaType(QString &type, QString &subtype);

// Inline images larger than this (encoded octets, about 1 MiB decoded) are listed as attachments.
inline constexpr qint64 kMaxInlineImageBytes = 1398101;
// Structures nest at most this deep (Dovecot itself stops at about 100); a deeper one is refused.
inline constexpr int kMaxStructureDepth = 128;

// What a body loader shows of a structure. Pointers point into the structure given. Every part is
// either shown (a text part, an inline image) or listed as an attachment.
struct BodyLayout {
    // The text leaves (text/plain or text/html) that make up the plain and the HTML rendering, in
    // order. They differ only where a multipart/alternative offers both forms.
    std::vector<const BodyPart *> plainParts;
    std::vector<const BodyPart *> htmlParts;
    std::vector<const BodyPart *> inlineImages;
    QList<MailAttachment> attachments;
    // The server found no parts to give (no header end, no boundary): the message after its
    // header is the text.
    bool wholeMessage = false;

    // The rendering holds a part of this kind.
    bool hasPlain() const;
    bool hasHtml() const;
    // Every text leaf once, plain rendering first.
    std::vector<const BodyPart *> textParts() const;
};

// Depth-first over the structure: inline text leaves are the text, each multipart/alternative
// gives its plain and its HTML form, images with a Content-ID are inline, an embedded message is
// listed as a file of its own, everything else is an attachment. A part with a file name and no
// Content-Disposition counts as an attachment. When nothing became text, the first text leaf of
// the structure (whatever its name or disposition, inside embedded messages too) is the text.
BodyLayout layoutBody(const BodyPart &root);
// The list entry of one part: fetch id, file name or "Вложение" (an embedded message: its subject
// with ".eml"), type or "application/octet-stream", decoded size estimated from the encoded size.
MailAttachment attachmentEntry(const BodyPart &part);
// The decoded size of a base64 part from its encoded size with the line breaks (the file's bytes,
// give or take the padding).
qint64 base64DecodedSize(qint64 encoded);
// The server's structure shows no content that it could give by part: a single part of size 0
// (the whole message read as header), or a multipart whose boundary is missing or never found
// (Dovecot shows one empty text/plain part then).
bool showsWholeMessage(const BodyPart &root);
// The multipart, at any depth, that holds `part` as the server's stand-in for parts it could not
// find (as showsWholeMessage tells of the top), or null.
const BodyPart *unreadMultipartAround(const BodyPart &root, const BodyPart &part);

// The part whose text makes the preview, depth first: the first plain leaf (or one without a
// type), else the first HTML leaf. Attachments (named parts without a disposition among them) and
// the parts of an attached message are passed over; null when no part is left.
const BodyPart *previewPart(const BodyPart &root);
// Some part at any depth has the disposition attachment.
bool hasAttachmentPart(const BodyPart &root);
// The part with this fetch id ("1" also names a single-part body), or null.
const BodyPart *findPart(const BodyPart &root, QStringView fetchId);
// "2", "1.2.3": the only fetch ids that may reach a command.
bool isValidFetchId(QStringView fetchId);

} // namespace velmo
