#pragma once

// Real-world-shaped messages for the remote-mailbox tests, made here rather than stored, so each
// test states what it relies on. Line ends are CRLF throughout.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmo::test {

struct SampleAttachment {
    QString fetchId;
    QString fileName;
    QString mediaType;
    QByteArray bytes; // decoded content
};

struct Sample {
    QString key;
    QByteArray raw;
    QString subject;
    QString previewSource; // the text the preview is made from ("" when none)
    bool previewFromHtml = false;
    QString plain; // expected plain body ("" with hasPlain false: none)
    bool hasPlain = false;
    bool hasHtml = false;
    bool hasAttachments = false; // the summary's flag (disposition attachment somewhere)
    QList<SampleAttachment> attachments;
    // Checked only where set: the preview as given, the sender as "email/name", text in the HTML.
    std::optional<QString> preview;
    std::optional<QString> from;
    QStringList htmlContains;
};

// HTML only, a 20 KB style block before the text.
Sample htmlWithStyleBlock();
// The only text sits inside an attached message/rfc822.
Sample textInsideAttachedMessage();
// windows-1251, quoted-printable, with a soft line break in Cyrillic.
Sample windows1251QuotedPrintable();
// A single-part PDF with disposition attachment.
Sample attachmentOnly();
// Cyrillic file names: RFC 2231 (also continued), RFC 2047, raw UTF-8; named parts without a
// disposition among them.
Sample cyrillicFileNames();
// Exactly `total` bytes: text, HTML with an inline image (cid), a base64 attachment.
Sample sized(qsizetype total);
// A newsletter with list headers, threading headers and a Reply-To other than From.
Sample newsletter();
// HTML referring to a 2 MB image that has a Content-ID and no disposition.
Sample hugeInlineImage();
// An attachment whose base64 is broken.
Sample brokenAttachment();
// Messages built oddly, as real mail is: encoded words split by mailers, text that the structure
// hides, parts that a loader could drop, addresses without a domain, binary text.
QList<Sample> oddMessages();
// Messages whose list preview is easy to get wrong, each with `preview` set: text that belongs to
// an attachment or to an attached message, an HTML part before the plain one, and multiparts whose
// own structure is broken (their previews show words, never boundary lines or header fields).
QList<Sample> previewMessages();
// A message whose multiparts nest `levels` deep, the text at the bottom.
QByteArray deeplyNested(int levels, const QByteArray &subject = "deep");

// A plain message with this subject (raw UTF-8 is encoded as RFC 2047).
QByteArray plainMessage(const QString &subject, const QString &body, const QByteArray &messageId = {},
                        const QByteArray &extraHeaders = {});

// Deterministic pseudo-random bytes.
QByteArray noise(qsizetype size, quint32 seed);
// base64 in lines of 76.
QByteArray base64Lines(const QByteArray &bytes);

} // namespace velmo::test
