#pragma once

// MIME through GMime 3, kept behind this header so that no GLib header reaches Qt code (GLib's
// `signals` field clashes with Qt's keyword). Header text is decoded the way mail in the wild needs
// it: RFC 2047 encoded words, RFC 2231 parameters, and raw 8-bit bytes tried as UTF-8, then
// windows-1251, then koi8-r.

#include "quillbase/mime/body_part.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace velmo {

namespace mime {
// Unstructured header text (Subject): encoded words decoded, raw 8-bit bytes by the fallbacks.
QString decodeHeaderText(QByteArrayView raw);
// A display name: like decodeHeaderText, with quoted-string quoting undone.
QString decodePhrase(QByteArrayView raw);
// Raw 8-bit header bytes without encoded words.
QString decode8bit(QByteArrayView raw);
// An RFC 5322 date (lenient); milliseconds since the epoch, none when it cannot be read.
std::optional<qint64> parseDate(QByteArrayView raw);
// Parameters as a server lists them (name, value, name, value…): RFC 2231 continuations and
// charsets joined and decoded, RFC 2047 words in values decoded. Names in lower case.
QMap<QString, QString> decodeParameters(const QList<std::pair<QByteArray, QByteArray>> &raw);
// An address header value; groups are flattened into their members.
struct Address {
    QString name;
    QString address;
};
QList<Address> parseAddressList(QByteArrayView raw);
// Where a message's header ends: it is raw[0, header) (an mbox separator included), its text
// starts at `body`. A message whose first line is no header field has no header; a header that
// runs into a line that is neither a field nor a folded one ends there, and the text starts with
// that line.
struct HeaderEnd {
    qsizetype header = 0;
    qsizetype body = 0;
};
HeaderEnd findHeaderEnd(QByteArrayView raw);
// The length of an mbox separator ("From sender date" and its line break) that stands before the
// first header field, as mail kept by archives and some servers has; 0 when there is none. The
// header starts after it.
qsizetype mboxSeparatorLength(QByteArrayView raw);
// The text of a multipart whose parts could not be read, without what only MIME reads: its
// boundary lines and the header fields of the parts they open.
QByteArray withoutMimeSyntax(QByteArrayView text);
// The first text of a message, read from the message's start (cut at any byte) by its own
// structure: the text part a preview is made of, decoded; "" when it has none or it is empty.
// A message whose multipart cannot be read is all text after its header, less its MIME syntax.
struct TextStart {
    QString text;
    bool html = false; // the part is text/html
};
TextStart firstText(QByteArrayView start);
} // namespace mime

// One whole message parsed locally. Its structure carries the server's part numbers and each
// leaf's bytes as they stand in the message (still transfer-encoded).
class MimeMessage {
public:
    // Throws FormatError when the bytes hold no message. A message without a header is all text.
    static MimeMessage parse(const QByteArray &raw);

    MimeMessage(MimeMessage &&) noexcept;
    MimeMessage &operator=(MimeMessage &&) noexcept;
    ~MimeMessage();

    const BodyPart &structure() const { return _structure; }
    // A part of the structure as it stands in the message, still transfer-encoded: a leaf's
    // content, an attached message's own bytes (its header and its body); none otherwise.
    std::optional<QByteArray> partBytes(const BodyPart &part) const;
    // The first header of that name, unfolded and decoded; none when absent.
    std::optional<QString> header(QByteArrayView name) const;

private:
    struct Handle;
    MimeMessage();
    std::unique_ptr<Handle> _handle;
    BodyPart _structure;
};

} // namespace velmo
