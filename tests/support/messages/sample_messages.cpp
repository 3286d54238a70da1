/*
 * Builds raw RFC 822 messages in memory, each paired with the fields a reader is expected to
 * extract from it: preview source or preview, plain text, HTML fragments, sender, flags and
 * attachments. Small encoders (encoded words, CRLF normalisation, quoted-printable, wrapped
 * base64, seeded noise) make the bytes, and the Sample builders combine them with the shared kHead
 * header block. oddMessages and previewMessages return whole lists of unusual or broken
 * structures, where most entries only fill the expectations that case is meant to check. Every
 * builder depends only on its arguments, so a sample is identical on every call.
 */
#include "sample_messages.h"

#include <QStringEncoder>

namespace velmo::test {

namespace {

// Pure ASCII text goes into the header as is. Anything else becomes a single UTF-8 B encoded word
// over the whole string, with no splitting at any length. An empty string counts as ASCII and
// yields an empty header value.
QByteArray encodedWord(const QString &text)
{
    // Checks each UTF-16 unit, so a surrogate pair also counts as non-ASCII.
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        return text.toLatin1();
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

// Normalises line ends to CRLF without doubling the ones already present, so "a\r\nb\n" becomes
// "a\r\nb\r\n". A lone CR is left untouched.
QByteArray crlf(QByteArray text)
{
    // Folds CRLF to LF first; otherwise the next replacement would turn an existing "\r\n" into
    // "\r\r\n".
    text.replace("\r\n", "\n");
    text.replace("\n", "\r\n");
    return text;
}

// Quoted-printable encoder that keeps CRLF pairs as hard line breaks and wraps longer lines with
// soft breaks. Byte 0xD1 becomes "=D1" (high nibble 13 gives 'D', low nibble 1 gives '1').
QByteArray quotedPrintable(const QByteArray &bytes)
{
    // Uppercase digits, matching the hex form the encoder writes after '='.
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    int column = 0;
    // Column counts output characters on the current encoded line, so it is reset by every hard or
    // soft break.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar c = uchar(bytes[i]);
        // Only a full CR LF pair passes through as a line break; a lone CR or LF falls through and
        // is escaped as =0D or =0A.
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            out += "\r\n";
            ++i;
            column = 0;
            continue;
        }
        QByteArray piece;
        // Printable ASCII other than '=', plus space, stays literal; every other byte takes three
        // characters.
        if ((c >= 33 && c <= 126 && c != '=') || c == ' ')
            piece = QByteArray(1, char(c));
        else
            piece = QByteArray("=") + hex[c >> 4] + hex[c & 15];
        // Breaks before a piece would push the line past 72 characters, so an encoded line plus
        // its trailing '=' never exceeds 73. A three-character escape is never split across lines.
        if (column + piece.size() > 72) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += int(piece.size());
    }
    return out;
}

// Header lines shared by most samples. Each builder appends its own Subject, any other headers and
// the body after the MIME-Version line, which is why the block ends with CRLF.
const QByteArray kHead = "From: =?UTF-8?B?0JzQsNCz0LDQt9C40L0=?= <shop@shop.test>\r\n"
                         "To: Alice <alice@velmo.test>\r\n"
                         "Date: Tue, 02 Apr 2024 10:00:00 +0300\r\n"
                         "MIME-Version: 1.0\r\n";

} // namespace

// Deterministic pseudo-random bytes: the same size and seed always give the same data, so expected
// attachment contents can be rebuilt in the test. Different seeds keep the blobs in one message
// distinct.
QByteArray noise(qsizetype size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    // Seed 0 gives a starting state of 1.
    quint32 x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        // Three xorshift steps per byte; only the low 8 bits of the state are written out.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x & 0xff);
    }
    return out;
}

// Wraps base64 at 76 characters per CRLF-terminated line. Each full line carries 57 input bytes,
// so 57 bytes of data cost 78 bytes of message. Empty input yields an empty result, with no blank
// line.
QByteArray base64Lines(const QByteArray &bytes)
{
    const QByteArray b64 = bytes.toBase64();
    QByteArray out;
    // The last line may be shorter, and it still gets its CRLF, so the next boundary always starts
    // on a fresh line.
    for (qsizetype i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + "\r\n";
    return out;
}

// Single-part UTF-8 text message built on kHead.
QByteArray plainMessage(const QString &subject, const QString &body, const QByteArray &messageId,
                        const QByteArray &extraHeaders)
{
    QByteArray m = kHead + "Subject: " + encodedWord(subject) + "\r\n";
    // An empty messageId leaves out the Message-ID header entirely.
    if (!messageId.isEmpty())
        m += "Message-ID: " + messageId + "\r\n";
    // Inserted verbatim, so callers must end each extra header with CRLF.
    m += extraHeaders;
    m += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    // The body is CRLF-normalised and one more CRLF is added, so a body without a trailing newline
    // still ends its line.
    m += crlf(body.toUtf8()) + "\r\n";
    return m;
}

// HTML-only message whose head carries a style block of at least 20 KiB ahead of the visible text.
Sample htmlWithStyleBlock()
{
    Sample s;
    s.key = QStringLiteral("html-style");
    s.subject = QStringLiteral("Ваш заказ собран");
    QByteArray style;
    // Adds numbered rules, each with a different class name, until the block reaches 20 KiB. The
    // last rule can push it slightly past that size.
    for (int i = 0; style.size() < 20 * 1024; ++i)
        style += ".c" + QByteArray::number(i) + " { color: #1a2b3c; margin: 0 auto; padding: 4px 8px; }\r\n";
    const QByteArray html = "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><style type=\"text/css\">\r\n"
        + style
        + "</style></head>\r\n<body><div class=\"c1\"><p>Ваш заказ №123 собран и ждёт вас в пункте выдачи.</p>"
          "<p>Спасибо за покупку!</p></div></body></html>\r\n";
    s.raw = kHead + "Subject: " + encodedWord(s.subject) + "\r\nMessage-ID: <style@shop.test>\r\n"
        + "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + html;
    // The whole HTML, style block included, is the preview source; previewFromHtml marks that the
    // expected preview must be derived from it as HTML.
    s.previewSource = QString::fromUtf8(html);
    s.previewFromHtml = true;
    s.hasHtml = true;
    return s;
}

// The outer multipart holds a single message/rfc822 part and nothing else, so that embedded
// message is part "1".
Sample textInsideAttachedMessage()
{
    Sample s;
    s.key = QStringLiteral("inside-rfc822");
    s.subject = QStringLiteral("Fwd: отчёт");
    const QByteArray inner = "From: Bob <bob@b.test>\r\nSubject: =?UTF-8?B?0J7RgtGH0ZHRgg==?=\r\n"
                             "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                             "Текст пересланного письма.\r\n";
    // The inner message is pasted straight into the part. Its final CRLF is followed directly by
    // the closing outer delimiter.
    s.raw = kHead + "Subject: " + encodedWord(s.subject) + "\r\n"
        + "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
          "--outer\r\nContent-Type: message/rfc822\r\n\r\n"
        + inner + "--outer--\r\n";
    // The plain text drops the trailing line break because that CRLF is the start of the boundary
    // line.
    s.plain = QStringLiteral("Текст пересланного письма.");
    s.hasPlain = true;
    // No text of its own: the embedded message's text is the body, but not the list's preview.
    s.attachments = {
        {QStringLiteral("1"), QStringLiteral("Отчёт.eml"), QStringLiteral("message/rfc822"), inner.chopped(2)}};
    return s;
}

// Text and subject in windows-1251, transported as quoted-printable both in the body and in a Q
// encoded word.
Sample windows1251QuotedPrintable()
{
    Sample s;
    s.key = QStringLiteral("cp1251-qp");
    s.subject = QStringLiteral("Счёт №45 оплачен");
    const QString text = QStringLiteral("Здравствуйте!\r\n\r\nСчёт №45 на сумму 1 200 руб. оплачен полностью, "
                                        "документы отправлены почтой. Спасибо, что выбрали нас.\r\n");
    // Encodes with Qt's codec for windows-1251; each string gets its own encoder object.
    QStringEncoder encoder("windows-1251");
    const QByteArray cp1251 = encoder.encode(text);
    QStringEncoder subjectEncoder("windows-1251");
    const QByteArray subject = subjectEncoder.encode(s.subject);
    // The subject is about 40 encoded characters (4 letters x 3 + space + "=B9"-style sign + "45"
    // + space + 7 letters x 3), so no soft break is inserted into the encoded word.
    QByteArray q = quotedPrintable(subject);
    // Q encoded words spell a space as '_'. The encoder above leaves spaces literal, so they are
    // swapped afterwards.
    q.replace(' ', '_');
    // The body text already uses CRLF, which quotedPrintable keeps as real line breaks.
    s.raw = kHead + "Subject: =?windows-1251?Q?" + q + "?=\r\n"
        + "Content-Type: text/plain; charset=\"windows-1251\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        + quotedPrintable(cp1251);
    // Expectations are the original Unicode text, so the reader must decode both the transfer
    // encoding and the charset to match.
    s.previewSource = text;
    s.plain = text;
    s.hasPlain = true;
    return s;
}

// The top-level entity is itself the PDF attachment, so it is part "1" and there is no text at
// all.
Sample attachmentOnly()
{
    Sample s;
    s.key = QStringLiteral("attachment-only");
    s.subject = QStringLiteral("Scan");
    // A PDF signature line in front of 3000 bytes of seed-7 noise.
    const QByteArray pdf = "%PDF-1.4\n" + noise(3000, 7);
    s.raw = kHead + "Subject: Scan\r\n"
        + "Content-Type: application/pdf; name=\"scan.pdf\"\r\nContent-Disposition: attachment; "
          "filename=\"scan.pdf\"\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\n"
        + base64Lines(pdf);
    s.hasAttachments = true;
    s.attachments = {{QStringLiteral("1"), QStringLiteral("scan.pdf"), QStringLiteral("application/pdf"), pdf}};
    return s;
}

// One text body followed by five attachments, each naming its file in a different way. Parts are
// numbered 2 to 6 because the text is part 1.
Sample cyrillicFileNames()
{
    Sample s;
    s.key = QStringLiteral("cyrillic-names");
    s.subject = QStringLiteral("Документы");
    const QByteArray pdf = noise(1200, 11);
    const QByteArray jpg = noise(800, 12);
    const QByteArray xls = noise(500, 13);
    const QByteArray notes = QStringLiteral("Заметки к встрече.\r\n").toUtf8();
    // The data is plain noise; the part with the long name is the one using RFC 2231 continuations
    // below.
    const QByteArray longName = noise(90, 14);
    // Naming forms in order: RFC 2231 extended filename, encoded word inside a quoted name and
    // filename, raw UTF-8 in name with no disposition, a named text/plain part, and a filename
    // split into two percent-encoded continuation pieces on folded lines. Each expected name is
    // listed in attachments below.
    s.raw = kHead + "Subject: " + encodedWord(s.subject) + "\r\n"
        + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
          "--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nСм. вложения.\r\n"
          "--b\r\nContent-Type: application/pdf\r\n"
          "Content-Disposition: attachment; filename*=utf-8''%D0%9E%D1%82%D1%87%D1%91%D1%82.pdf\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\n"
        + base64Lines(pdf)
        + "--b\r\nContent-Type: image/jpeg; name=\"=?UTF-8?B?0KTQvtGC0L4uanBn?=\"\r\n"
          "Content-Disposition: attachment; filename=\"=?UTF-8?B?0KTQvtGC0L4uanBn?=\"\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\n"
        + base64Lines(jpg)
        + "--b\r\nContent-Type: application/vnd.ms-excel; name=\"Таблица.xls\"\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\n"
        + base64Lines(xls)
        + "--b\r\nContent-Type: text/plain; charset=utf-8; name=\"заметки.txt\"\r\n"
          "Content-Transfer-Encoding: 8bit\r\n\r\n"
        + notes
        + "--b\r\nContent-Type: application/octet-stream\r\n"
          "Content-Disposition: attachment;\r\n filename*0*=utf-8''%D0%94%D0%BB%D0%B8%D0%BD;\r\n "
          "filename*1*=%D0%BD%D0%BE%D0%B5.bin\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\n"
        + base64Lines(longName) + "--b--\r\n";
    // The preview source keeps the CRLF, unlike the plain-text expectation.
    s.previewSource = QStringLiteral("См. вложения.\r\n");
    // The last line break before a boundary belongs to the boundary.
    s.plain = QStringLiteral("См. вложения.");
    s.hasPlain = true;
    s.hasAttachments = true;
    // The named text part is expected as an attachment with its final CRLF removed, since that
    // CRLF belongs to the next delimiter.
    s.attachments = {
        {QStringLiteral("2"), QStringLiteral("Отчёт.pdf"), QStringLiteral("application/pdf"), pdf},
        {QStringLiteral("3"), QStringLiteral("Фото.jpg"), QStringLiteral("image/jpeg"), jpg},
        {QStringLiteral("4"), QStringLiteral("Таблица.xls"), QStringLiteral("application/vnd.ms-excel"), xls},
        {QStringLiteral("5"), QStringLiteral("заметки.txt"), QStringLiteral("text/plain"), notes.chopped(2)},
        {QStringLiteral("6"), QStringLiteral("Длинное.bin"), QStringLiteral("application/octet-stream"), longName}};
    return s;
}

// Builds a message exactly total bytes long: text and HTML alternatives, an inline image, and a
// data.bin attachment filling most of the size. total must be well above the fixed overhead so
// that the pad length is not negative.
Sample sized(qsizetype total)
{
    Sample s;
    s.key = QStringLiteral("sized-%1").arg(total);
    s.subject = QStringLiteral("Size %1").arg(total);
    const QByteArray png = "\x89PNG\r\n\x1a\n" + noise(300, 21);
    const QByteArray plain = "Plain version of the letter.\r\n";
    const QByteArray html =
        "<html><body><p>HTML version</p><img src=\"cid:logo@velmo.test\" alt=\"logo\"></body></html>\r\n";
    // Captures s by reference because it reads s.subject, which is set above and must be ASCII for
    // toLatin1.
    const auto build = [&](const QByteArray &pad, const QByteArray &blob) {
        return kHead + "Subject: " + s.subject.toLatin1() + "\r\nX-Pad: " + pad + "\r\n"
            + "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
              "--m\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
              "--a\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
            + plain
            + "--a\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
              "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
            + html
            + "--r\r\nContent-Type: image/png\r\nContent-ID: <logo@velmo.test>\r\nContent-Transfer-Encoding: "
              "base64\r\n\r\n"
            + base64Lines(png)
            + "--r--\r\n--a--\r\n"
              "--m\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
              "Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            + base64Lines(blob) + "--m--\r\n";
    };
    // Blob sized to come close, the pad header fills the rest exactly.
    const qsizetype overhead = build("x", {}).size();
    // Turns the remaining space into raw blob bytes at 57 per 78 of message, keeping 200 bytes
    // spare for the pad. With an overhead of 2000 and total 100000: (100000-2000-200)*57/78 =
    // 71469 bytes, which base64Lines makes into 95292 characters on 1254 lines, 97800 bytes in
    // all.
    const qsizetype blobSize = (total - overhead - 200) * 57 / 78;
    const QByteArray blob = noise(blobSize, 22);
    // Measured with an empty pad, so in that example rest = 100000 - (1999 + 97800) = 201: the 200
    // spare bytes plus the 'x' the overhead was measured with.
    const qsizetype rest = total - build({}, blob).size();
    // The X-Pad value lands on a single header line, and its length is exact only because the blob
    // and everything else are unchanged from the measurement.
    s.raw = build(QByteArray(rest, 'p'), blob);
    Q_ASSERT(s.raw.size() == total);
    s.previewSource = QString::fromLatin1(plain);
    // chopped(2) removes the CRLF that the following "--a" delimiter takes.
    s.plain = QString::fromLatin1(plain).chopped(2);
    s.hasPlain = true;
    s.hasHtml = true;
    s.hasAttachments = true;
    // data.bin is part 2 because the whole multipart/alternative counts as part 1.
    s.attachments = {
        {QStringLiteral("2"), QStringLiteral("data.bin"), QStringLiteral("application/octet-stream"), blob}};
    return s;
}

// Builds its own header: Cc, Reply-To, threading headers, list headers and folded References and
// List-Unsubscribe values. The text is base64, and the HTML part has no transfer encoding.
Sample newsletter()
{
    Sample s;
    s.key = QStringLiteral("newsletter");
    s.subject = QStringLiteral("Скидки недели");
    s.raw = "From: News <news@list.test>\r\nTo: alice@velmo.test\r\nCc: Bob <Bob@B.test>\r\n"
            "Reply-To: Support <support@list.test>\r\nDate: Wed, 03 Apr 2024 12:00:00 +0000\r\n"
            "Subject: "
        + encodedWord(s.subject)
        + "\r\nMessage-ID: <n1@list.test>\r\nIn-Reply-To: <prev@list.test>\r\n"
          "References: <root@list.test>\r\n <prev@list.test>\r\n"
          "List-Unsubscribe: <mailto:unsub@list.test>,\r\n <https://list.test/u>\r\nList-ID: Weekly "
          "<weekly.list.test>\r\n"
          "Precedence: bulk\r\nFeedback-ID: 1:2:list\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/alternative; boundary=\"n\"\r\n\r\n"
          "--n\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + base64Lines(QStringLiteral("Только на этой неделе: скидки до 50%.\r\n").toUtf8())
        + "--n\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Только на этой неделе</p>\r\n--n--\r\n";
    // The CRLF stays here because it is inside the base64 content, not the line break in front of
    // the boundary.
    s.previewSource = QStringLiteral("Только на этой неделе: скидки до 50%.\r\n");
    // Plain text equals the preview source, trailing CRLF included, unlike the 8bit samples where
    // that break is dropped.
    s.plain = s.previewSource;
    s.hasPlain = true;
    s.hasHtml = true;
    return s;
}

// Multipart/related HTML referring to a 2 MiB image by Content-ID. Its base64 runs to about 2.8 MB
// of message.
Sample hugeInlineImage()
{
    Sample s;
    s.key = QStringLiteral("huge-inline");
    s.subject = QStringLiteral("Photo");
    // 2 MiB of seed-31 noise.
    const QByteArray image = noise(2 * 1024 * 1024, 31);
    s.raw = kHead
        + "Subject: Photo\r\nContent-Type: multipart/related; boundary=\"h\"\r\n\r\n"
          "--h\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p><img src=\"cid:big@velmo.test\"></p>\r\n"
          "--h\r\nContent-Type: image/jpeg\r\nContent-ID: <big@velmo.test>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + base64Lines(image) + "--h--\r\n";
    // The HTML part, CRLF included, is the preview source and is read as HTML.
    s.previewSource = QStringLiteral("<p><img src=\"cid:big@velmo.test\"></p>\r\n");
    s.previewFromHtml = true;
    s.hasHtml = true;
    // The image has no name, so the expected attachment name is this fixed label. hasAttachments
    // stays false because the image is inline.
    s.attachments = {{QStringLiteral("2"), QStringLiteral("Вложение"), QStringLiteral("image/jpeg"), image}};
    return s;
}

// An attachment whose body is not valid base64, behind a plain-text part with no charset.
Sample brokenAttachment()
{
    Sample s;
    s.key = QStringLiteral("broken-attachment");
    s.subject = QStringLiteral("Broken");
    // The zip part declares base64 but carries punctuation and words, so decoding it cannot yield
    // meaningful data.
    s.raw = kHead
        + "Subject: Broken\r\nContent-Type: multipart/mixed; boundary=\"x\"\r\n\r\n"
          "--x\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
          "--x\r\nContent-Type: application/zip; name=\"a.zip\"\r\nContent-Disposition: attachment; "
          "filename=\"a.zip\"\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\n"
          "%%%% this is not base64 at all !!!! ****\r\n--x--\r\n";
    s.previewSource = QStringLiteral("see attached\r\n");
    s.plain = QStringLiteral("see attached");
    s.hasPlain = true;
    // attachments stays empty: only the flag is expected, with no content to compare.
    s.hasAttachments = true;
    return s;
}

// Nests multipart/mixed levels deep, with a single text part at the bottom. For levels 3: b0 holds
// b1, b1 holds b2, b2 holds the text, then the parts close as b2, b1, b0.
QByteArray deeplyNested(int levels, const QByteArray &subject)
{
    QByteArray m = "From: a@b.test\r\nSubject: " + subject
        + "\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
    // Starts at 1 because the top-level header already declared b0; each iteration opens b(i-1)
    // and declares b(i) inside it.
    for (int i = 1; i < levels; ++i)
        m += "--b" + QByteArray::number(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" + QByteArray::number(i)
            + "\r\n\r\n";
    // The innermost boundary, b(levels-1), carries the only leaf. With levels 1 the text sits
    // directly in b0.
    m += "--b" + QByteArray::number(levels - 1) + "\r\nContent-Type: text/plain\r\n\r\nat the bottom\r\n";
    // Closing delimiters go innermost first so each level ends inside its parent.
    for (int i = levels - 1; i >= 0; --i)
        m += "--b" + QByteArray::number(i) + "--\r\n";
    return m;
}

namespace {

// Sample with only key, subject and raw set; each case then fills in just the expectations it
// checks, leaving the rest at their defaults.
Sample odd(const char *key, const QString &subject, const QByteArray &raw)
{
    Sample s;
    s.key = QString::fromLatin1(key);
    s.subject = subject;
    s.raw = raw;
    return s;
}

// Split into separate literals because 'c' and 'e' are hex digits: written together, "\x02c" and
// "\x0ee" would be read as one longer escape.
const QByteArray kBinaryText = QByteArray("ab\x01\x02") + "c\x7f d\x1b[0m\x0e" + "e\r\n";

// Encodes the whole byte string as one B encoded word in the given charset; the bytes must already
// be in that charset.
QByteArray b64Word(const QByteArray &bytes, const QByteArray &charset = "UTF-8")
{
    return "=?" + charset + "?B?" + bytes.toBase64() + "?=";
}

} // namespace

// Messages with unusual or broken structure. Each expects its own set of sender, preview, plain
// text, HTML fragments, flags and attachments.
QList<Sample> oddMessages()
{
    QList<Sample> out;
    // Header block for UTF-8 8bit text parts, ending in the blank line.
    const QByteArray plainHead = "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    {
        // Long Cyrillic subjects come as several padded words; names and file names too.
        QStringEncoder koi8("koi8-r");
        // A subject folded across two lines, made of encoded words separated by whitespace and
        // mixing B and Q forms and a KOI8-R word. The spaces in the expected subject come only
        // from inside the words, because whitespace between adjacent encoded words is not part of
        // the text.
        const QByteArray subject = b64Word(QStringLiteral("Раз ").toUtf8()) + "\r\n "
            + b64Word(QStringLiteral("Два ").toUtf8()) + " " + b64Word(QStringLiteral("Три").toUtf8())
            + " =?UTF-8?Q?_=D0=B8_?= " + b64Word(koi8.encode(QStringLiteral("четыре")), "KOI8-R");
        const QByteArray pdf = noise(700, 41);
        // The sender's display name is also two encoded words, expected as "Raz Dva".
        Sample s = odd("encoded-words", QStringLiteral("Раз Два Три и четыре"),
                       "From: " + b64Word("Raz ") + " " + b64Word("Dva")
                           + " <raz@dva.test>\r\nTo: alice@velmo.test\r\n"
                             "Date: Tue, 02 Apr 2024 10:00:00 +0300\r\nSubject: "
                           + subject
                           + "\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"e\"\r\n\r\n--e\r\n"
                           + plainHead
                           + "Текст.\r\n"
                             "--e\r\nContent-Type: application/pdf; name=\""
                           + b64Word(QStringLiteral("Отчёт ").toUtf8()) + " " + b64Word("2024.pdf")
                           + "\"\r\nContent-Disposition: attachment\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                           + base64Lines(pdf) + "--e--\r\n");
        // Sender expectations are written as address, slash, display name.
        s.from = QStringLiteral("raz@dva.test/Raz Dva");
        s.preview = QStringLiteral("Текст.");
        s.plain = QStringLiteral("Текст.");
        s.hasPlain = true;
        s.hasAttachments = true;
        // The attachment name is split over two encoded words inside a quoted parameter, and the
        // expected name joins them.
        s.attachments = {
            {QStringLiteral("2"), QStringLiteral("Отчёт 2024.pdf"), QStringLiteral("application/pdf"), pdf}};
        out << s;
    }
    {
        // The only text names itself like a file and has no disposition.
        const QByteArray text = QStringLiteral("Текст письма в файле.\r\n").toUtf8();
        // A single text part with a name parameter and no disposition.
        Sample s = odd("named-text-only", QStringLiteral("Named"),
                       kHead
                           + "Subject: Named\r\nContent-Type: text/plain; charset=utf-8; name=\"letter.txt\"\r\n"
                             "Content-Transfer-Encoding: 8bit\r\n\r\n"
                           + text);
        s.preview = QString(); // a file's text, not the message's
        s.plain = QString::fromUtf8(text);
        s.hasPlain = true;
        // The same text counts as part 1, listed as an attachment and also as the plain text,
        // keeping its CRLF.
        s.attachments = {{QStringLiteral("1"), QStringLiteral("letter.txt"), QStringLiteral("text/plain"), text}};
        out << s;
    }
    {
        // Content-Type "text" with no subtype, and no transfer encoding.
        Sample s = odd("type-without-subtype", QStringLiteral("No subtype"),
                       kHead + "Subject: No subtype\r\nContent-Type: text; charset=utf-8\r\n\r\nКороткий тип.\r\n");
        s.preview = QStringLiteral("Короткий тип.");
        // Single-part, so there is no boundary to take the trailing CRLF and the plain text keeps
        // it.
        s.plain = QStringLiteral("Короткий тип.\r\n");
        s.hasPlain = true;
        out << s;
    }
    {
        // Raw bytes with no header lines at all. The subject is a null string and the sender is
        // expected to be empty.
        Sample s =
            odd("no-header", QString(), QStringLiteral("Просто текст без заголовков\r\nи вторая строка\r\n").toUtf8());
        // Preview joins the lines with a single space and drops the final break.
        s.preview = QStringLiteral("Просто текст без заголовков и вторая строка");
        s.plain = QStringLiteral("Просто текст без заголовков\r\nи вторая строка\r\n");
        s.hasPlain = true;
        s.from = QStringLiteral("");
        out << s;
    }
    {
        // Header lines run straight into the body with no blank line between them.
        Sample s = odd(
            "no-blank-line", QStringLiteral("Без пустой строки"),
            QStringLiteral("From: Ann <ann@a.test>\r\nSubject: Без пустой строки\r\nТекст сразу за заголовками.\r\n")
                .toUtf8());
        // The expected body starts at the first line that is not a header.
        s.preview = QStringLiteral("Текст сразу за заголовками.");
        s.plain = QStringLiteral("Текст сразу за заголовками.\r\n");
        s.hasPlain = true;
        s.from = QStringLiteral("ann@a.test/Ann");
        out << s;
    }
    {
        // The body is laid out as a multipart with delimiter "x", but the header never declares a
        // boundary.
        const QByteArray body = "--x\r\nContent-Type: text/plain\r\n\r\nLost boundary\r\n--x--\r\n";
        Sample s = odd("multipart-without-boundary", QStringLiteral("No boundary"),
                       kHead + "Subject: No boundary\r\nContent-Type: multipart/mixed\r\n\r\n" + body);
        s.preview = QStringLiteral("Lost boundary");
        // With no boundary declared, the whole body, delimiter lines included, is expected as the
        // plain text; the preview still shows only the inner text.
        s.plain = QString::fromLatin1(body);
        s.hasPlain = true;
        out << s;
    }
    {
        // The declared boundary "zz" never occurs in the body, which uses "x".
        const QByteArray body = "--x\r\nContent-Type: text/plain\r\n\r\nWrong boundary\r\n--x--\r\n";
        Sample s =
            odd("boundary-never-found", QStringLiteral("Wrong boundary"),
                kHead + "Subject: Wrong boundary\r\nContent-Type: multipart/mixed; boundary=\"zz\"\r\n\r\n" + body);
        s.preview = QStringLiteral("Wrong boundary");
        s.plain = QString::fromLatin1(body);
        s.hasPlain = true;
        out << s;
    }
    {
        // A mailing list adds its footer as a part of its own after the letter.
        Sample s =
            odd("list-footer", QStringLiteral("Footer"),
                kHead
                    + "Subject: Footer\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n"
                      "--o\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
                      "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe letter.\r\n"
                      "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>The <b>letter</b>.</p>\r\n--a--\r\n"
                      "--o\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Disposition: inline\r\n\r\n"
                      "To unsubscribe write to <list@l.test>\r\n--o--\r\n");
        // The preview comes from the letter alone; the footer part is not in it.
        s.preview = QStringLiteral("The letter.");
        // Plain text joins the letter and the footer with a dashed separator between blank lines.
        s.plain = QStringLiteral("The letter.\n\n----------\n\nTo unsubscribe write to <list@l.test>");
        s.hasPlain = true;
        s.hasHtml = true;
        // The HTML view keeps the letter's markup, adds an <hr>, and shows the footer's angle
        // brackets as entities.
        s.htmlContains = {QStringLiteral("<p>The <b>letter</b>.</p>"), QStringLiteral("<hr>"),
                          QStringLiteral("To unsubscribe write to &lt;list@l.test&gt;")};
        out << s;
    }
    {
        // Two HTML parts one after the other (an image between them, as some mailers send).
        Sample s =
            odd("html-parts", QStringLiteral("Two parts"),
                kHead
                    + "Subject: Two parts\r\nContent-Type: multipart/mixed; boundary=\"h\"\r\n\r\n"
                      "--h\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>First half</p>\r\n"
                      "--h\r\nContent-Type: image/png; name=\"a.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                    + base64Lines("png")
                    + "--h\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Second half</p>\r\n--h--\r\n");
        // The preview comes from the first HTML part.
        s.preview = QStringLiteral("First half");
        s.hasHtml = true;
        // Both HTML halves must appear in the rendered HTML.
        s.htmlContains = {QStringLiteral("<p>First half</p>"), QStringLiteral("<p>Second half</p>")};
        // The image between them is part 2; its content is the three bytes base64Lines encoded.
        s.attachments = {{QStringLiteral("2"), QStringLiteral("a.png"), QStringLiteral("image/png"), "png"}};
        out << s;
    }
    {
        // The forwarded message is itself multipart, with a text part and a tiny base64 PDF, and
        // its subject is two encoded words.
        const QByteArray inner = "From: Bob <bob@b.test>\r\nSubject: " + b64Word(QStringLiteral("Отчёт ").toUtf8())
            + " " + b64Word(QStringLiteral("за май").toUtf8())
            + "\r\nMIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"i\"\r\n\r\n--i\r\n"
            + plainHead
            + "Внутри.\r\n"
              "--i\r\nContent-Type: application/pdf; name=\"in.pdf\"\r\nContent-Transfer-Encoding: "
              "base64\r\n\r\nAAEC\r\n--i--\r\n";
        // The CRLF added after inner belongs to the closing delimiter, so the attachment data is
        // exactly inner.
        Sample s =
            odd("forwarded", QStringLiteral("Fwd"),
                kHead + "Subject: Fwd\r\nContent-Type: multipart/mixed; boundary=\"f\"\r\n\r\n--f\r\n" + plainHead
                    + "Смотри ниже.\r\n--f\r\nContent-Type: message/rfc822\r\n\r\n" + inner + "\r\n--f--\r\n");
        s.preview = QStringLiteral("Смотри ниже.");
        s.plain = QStringLiteral("Смотри ниже.");
        s.hasPlain = true;
        // The attachment name is built from the embedded message's decoded subject plus ".eml".
        s.attachments = {
            {QStringLiteral("2"), QStringLiteral("Отчёт за май.eml"), QStringLiteral("message/rfc822"), inner}};
        out << s;
    }
    {
        // Addresses without a domain: Dovecot writes MISSING_DOMAIN in their place.
        Sample s = odd("no-domain", QStringLiteral("Local"),
                       QStringLiteral("From: Иван <ivan>\r\nReply-To: support\r\nTo: team\r\nSubject: Local\r\n"
                                      "Date: Tue, 02 Apr 2024 10:00:00 +0300\r\n\r\nПривет.\r\n")
                           .toUtf8());
        // The sender has no address part, so only the name is expected after the slash.
        s.from = QStringLiteral("/Иван");
        s.preview = QStringLiteral("Привет.");
        s.plain = QStringLiteral("Привет.\r\n");
        s.hasPlain = true;
        out << s;
    }
    {
        // Binary bytes under a text type.
        Sample s = odd("control-characters", QStringLiteral("Binary"),
                       kHead + "Subject: Binary\r\nContent-Type: text/plain\r\n\r\n" + kBinaryText);
        // Control bytes are dropped from the preview: "ab", \x01, \x02, "c", \x7f, " d", \x1b,
        // "[0m", \x0e, "e", CRLF gives "abc d[0me".
        s.preview = QStringLiteral("abc d[0me");
        // The plain text must keep every byte, control characters included, read as Latin-1.
        s.plain = QString::fromLatin1(kBinaryText);
        s.hasPlain = true;
        out << s;
    }
    // Each of these three also comes above the size that the whole-message loader takes, padded
    // with an epilogue (which no reader shows).
    for (const qsizetype pad : {qsizetype(0), qsizetype(210 * 1024)}) {
        // The large variants get a "-large" suffix on their key.
        const char *suffix = pad ? "-large" : "";
        QByteArray epilogue;
        // Each line is 36 bytes, so the 210 KiB pad (215040 bytes) takes 5974 lines, 215064 bytes
        // in all.
        while (epilogue.size() < pad)
            epilogue += "epilogue text that no reader shows\r\n";
        // One PDF blob is shared by both passes, so the small and large variants expect the same
        // attachment data.
        const QByteArray pdf = noise(900, 51);
        {
            // Kept by an archive: an mbox separator line before the header.
            Sample s = odd(("mbox-from-line" + QByteArray(suffix)).constData(), QStringLiteral("Из архива"),
                           "From shop@shop.test Tue Apr  2 10:00:00 2024\r\n" + kHead
                               + "Subject: " + encodedWord(QStringLiteral("Из архива"))
                               + "\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
                                 "--m\r\n"
                               + plainHead
                               + "Текст из архива.\r\n"
                                 "--m\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: "
                                 "attachment; filename=\"a.pdf\"\r\n"
                                 "Content-Transfer-Encoding: base64\r\n\r\n"
                               + base64Lines(pdf) + "--m--\r\n" + epilogue);
            // The sender comes from kHead, not from the separator line.
            s.from = QStringLiteral("shop@shop.test/Магазин");
            s.preview = QStringLiteral("Текст из архива.");
            s.plain = QStringLiteral("Текст из архива.");
            s.hasPlain = true;
            s.hasAttachments = true;
            s.attachments = {{QStringLiteral("2"), QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), pdf}};
            out << s;
        }
        {
            // The boundary and the charset as RFC 2231 parameters, which the server does not read.
            Sample s = odd(
                ("rfc2231-boundary" + QByteArray(suffix)).constData(), QStringLiteral("Boundary 2231"),
                kHead
                    + "Subject: Boundary 2231\r\nContent-Type: multipart/mixed; boundary*=''EeQfGwPcQSOJBaQU\r\n\r\n"
                      "--EeQfGwPcQSOJBaQU\r\nContent-Type: text/plain; charset*=utf-8''utf-8\r\n"
                      "Content-Transfer-Encoding: 8bit\r\n\r\nГраница по RFC 2231.\r\n"
                      "--EeQfGwPcQSOJBaQU\r\nContent-Type: application/pdf; name=\"b.pdf\"\r\n"
                      "Content-Disposition: attachment; filename=\"b.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                    + base64Lines(pdf) + "--EeQfGwPcQSOJBaQU--\r\n" + epilogue);
            // The preview and plain text can only be found if the reader joins the boundary from
            // the starred parameter.
            s.preview = QStringLiteral("Граница по RFC 2231.");
            s.plain = QStringLiteral("Граница по RFC 2231.");
            s.hasPlain = true;
            s.attachments = {{QStringLiteral("2"), QStringLiteral("b.pdf"), QStringLiteral("application/pdf"), pdf}};
            out << s;
        }
        {
            // A continued boundary parameter.
            Sample s = odd(("rfc2231-boundary-continued" + QByteArray(suffix)).constData(), QStringLiteral("Continued"),
                           kHead
                               + "Subject: Continued\r\nContent-Type: multipart/alternative;\r\n "
                                 "boundary*0*=us-ascii'en'Ee%51f;\r\n"
                                 " boundary*1=GwPc\r\n\r\n"
                                 "--EeQfGwPc\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Продолжение "
                                 "<b>границы</b>.</p>\r\n"
                                 "--EeQfGwPc--\r\n"
                               + epilogue);
            // The expected preview puts a space where the closing tag stood. After
            // percent-decoding the first piece, the two boundary pieces must join to the delimiter
            // used below.
            s.preview = QStringLiteral("Продолжение границы .");
            s.hasHtml = true;
            s.htmlContains = {QStringLiteral("<p>Продолжение <b>границы</b>.</p>")};
            out << s;
        }
        {
            // A valid multipart whose one part is empty.
            Sample s = odd(("one-empty-part" + QByteArray(suffix)).constData(), QStringLiteral("Empty part"),
                           kHead
                               + "Subject: Empty part\r\nContent-Type: multipart/mixed; boundary=\"BOUNDARY\"\r\n\r\n"
                                 "--BOUNDARY\r\n\r\n--BOUNDARY--\r\n"
                               + epilogue);
            // The single part has neither header nor content.
            s.preview = QString();
            s.plain = QString();
            // hasPlain is set even though the expected plain text is empty.
            s.hasPlain = true;
            out << s;
        }
    }
    {
        // A first line "From …" that no header follows: the message has no header at all.
        Sample s = odd("from-line-without-header", QString(),
                       QStringLiteral("From the desk of the director\r\nсегодня без заголовков\r\n").toUtf8());
        // The opening "From " line is kept as body text, because no header line follows it.
        s.preview = QStringLiteral("From the desk of the director сегодня без заголовков");
        s.plain = QStringLiteral("From the desk of the director\r\nсегодня без заголовков\r\n");
        s.hasPlain = true;
        s.from = QStringLiteral("");
        out << s;
    }
    return out;
}

// Messages that check only the list preview: each sample carries a key, raw bytes and the expected
// preview, and the subject is left null.
QList<Sample> previewMessages()
{
    const QByteArray head = "From: Shop <shop@shop.test>\r\nTo: alice@velmo.test\r\n"
                            "Date: Tue, 02 Apr 2024 10:00:00 +0300\r\nMIME-Version: 1.0\r\n";
    // Puts a body under a multipart/mixed header with the given boundary; the body supplies its
    // own delimiters.
    const auto mixed = [&](const char *subject, const QByteArray &boundary, const QByteArray &body) {
        return head + "Subject: " + subject + "\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n"
            + body;
    };
    // Captures nothing: each entry sets only key, raw and preview.
    const auto sample = [](const char *key, const QByteArray &raw, const QString &preview) {
        Sample s = odd(key, QString(), raw);
        s.preview = preview;
        return s;
    };
    // Log text reused as the only text in several samples.
    const QByteArray log = "2024-04-02 10:00:01 job 734215 started\r\n2024-04-02 10:00:09 job 734215 done\r\n";
    QList<Sample> out;
    // The only text is an attachment, so the preview is expected to be empty.
    out << sample("attached-log-only",
                  mixed("Log", "b",
                        "--b\r\nContent-Type: text/plain; charset=utf-8; name=\"log.txt\"\r\n"
                        "Content-Disposition: attachment; filename=\"log.txt\"\r\n\r\n"
                            + log + "--b--\r\n"),
                  QString());
    // Even a single-part text message has no preview when its disposition is attachment.
    out << sample("attached-log-alone",
                  head
                      + "Subject: Log\r\nContent-Type: text/plain; name=\"log.txt\"\r\n"
                        "Content-Disposition: attachment; filename=\"log.txt\"\r\n\r\n"
                      + log,
                  QString());
    // The named text part is skipped for the preview, which comes from the HTML part.
    out << sample("named-text-without-disposition",
                  mixed("Named", "b",
                        "--b\r\nContent-Type: text/plain; name=\"log.txt\"\r\n\r\n" + log
                            + "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Отчёт во вложении.</p>\r\n"
                              "--b--\r\n"),
                  QStringLiteral("Отчёт во вложении."));
    // Text found only inside an embedded message gives no preview.
    out << sample("text-only-in-attached-message",
                  mixed("Fwd", "f",
                        "--f\r\nContent-Type: message/rfc822\r\n\r\n"
                        "From: Bob <bob@b.test>\r\nSubject: Inner\r\nContent-Type: text/plain\r\n\r\n"
                        "Your code is 482913\r\n--f--\r\n"),
                  QString());
    // The HTML before the embedded message supplies the preview; the inner text does not.
    out << sample("attached-message-after-html",
                  mixed("Fwd", "f",
                        "--f\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Пересылаю.</p>\r\n"
                        "--f\r\nContent-Type: message/rfc822\r\n\r\n"
                        "From: Bob <bob@b.test>\r\nSubject: Inner\r\nContent-Type: text/plain\r\n\r\n"
                        "Inner text\r\n--f--\r\n"),
                  QStringLiteral("Пересылаю."));
    // The plain part gives the preview even though the HTML part comes first.
    out << sample("html-before-plain",
                  mixed("Mixed", "m",
                        "--m\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>HTML first</p>\r\n"
                        "--m\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPlain second\r\n--m--\r\n"),
                  QStringLiteral("Plain second"));
    // The PDF ahead of the inline text does not stop the text from being the preview.
    out << sample("inline-plain-after-attachment",
                  mixed("Inline", "m",
                        "--m\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
                        "\r\nJVBERi0xLjQK\r\n"
                        "--m\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Disposition: inline\r\n\r\n"
                        "Счёт во вложении\r\n--m--\r\n"),
                  QStringLiteral("Счёт во вложении"));
    // Broken structures.
    const QByteArray part = "--BOUNDARY\r\nContent-Type: text/plain; charset=utf-8\r\n"
                            "Content-Transfer-Encoding: 8bit\r\n\r\nmessage 1\r\n";
    // The declared boundary "OTHER" never occurs, so the text behind the undeclared delimiters
    // still gives the preview.
    out << sample("boundary-never-opens", mixed("Broken", "OTHER", part + "--BOUNDARY--\r\n"),
                  QStringLiteral("message 1"));
    // Both copies of the part contribute, joined by a space.
    out << sample("boundary-not-declared",
                  head + "Subject: Broken\r\nContent-Type: multipart/mixed\r\n\r\n" + part + part + "--BOUNDARY--\r\n",
                  QStringLiteral("message 1 message 1"));
    // The only part opens but no closing delimiter follows.
    out << sample("boundary-never-closes", mixed("Broken", "BOUNDARY", part), QStringLiteral("message 1"));
    // A part with no header lines, only the blank line, is still read as text.
    out << sample("part-without-header", mixed("Broken", "BOUNDARY", "--BOUNDARY\r\n\r\nmessage 1\r\n--BOUNDARY--\r\n"),
                  QStringLiteral("message 1"));
    // The text follows the delimiter directly, with no header and no blank line.
    out << sample("part-without-header-or-blank-line",
                  mixed("Broken", "BOUNDARY", "--BOUNDARY\r\nmessage 1\r\n--BOUNDARY--\r\n"),
                  QStringLiteral("message 1"));
    // No delimiter ever opens a part, so the preview comes from the preamble.
    out << sample("multipart-without-parts",
                  mixed("Broken", "BOUNDARY", "Only the preamble has words.\r\n--BOUNDARY--\r\n"),
                  QStringLiteral("Only the preamble has words."));
    // The inner boundary "OTHER" never occurs inside the outer part, and the preview still reaches
    // the text.
    out << sample("nested-boundary-never-opens",
                  mixed("Broken", "o",
                        "--o\r\nContent-Type: multipart/alternative; boundary=\"OTHER\"\r\n\r\n" + part
                            + "--BOUNDARY--\r\n--o--\r\n"),
                  QStringLiteral("message 1"));
    return out;
}

} // namespace velmo::test
