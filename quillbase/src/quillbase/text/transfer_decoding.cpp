// Transfer encodings (base64, quoted-printable) and charsets of message text.
#include "quillbase/text/mail_text.h"

#include "quillbase/text/base64_digit.h"
#include "quillbase/text/pattern_registry.h"
#include "quillbase/text/text_chars.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace velmo {

namespace {

using textchars::hexValue;

// "win-1251", "cp-1251" and the like: misspelt names of the Windows code pages.
const QRegularExpression &windowsCodePage()
{
    // The "x-" prefix and the separator are both optional, and \z anchors at the very end. Group 1
    // is the 3 or 4 digit number: "cp_1251" gives "1251", which decodeCharset turns into
    // "windows-1251".
    static const QRegularExpression re(QStringLiteral("^(?:x-)?(?:win|windows|cp)[-_ ]?(\\d{3,4})\\z"));
    return re;
}

// Written through a pointer: previews decode a few hundred kilobytes of these per batch.
QByteArray base64Alphabet(const QByteArray &bytes)
{
    // The output can only shrink, so it is sized to the input and truncated to the written length
    // afterwards. Every byte for which base64Digit gives no value and that is not '=' is dropped,
    // for example line breaks and spaces.
    QByteArray out(bytes.size(), Qt::Uninitialized);
    char *o = out.data();
    for (char c : bytes) {
        if (base64Digit(c, '/') >= 0 || c == '=')
            *o++ = c;
    }
    out.truncate(o - out.constData());
    return out;
}

// Decodes base64 whose padding may be missing but is never wrong; none when it is not base64.
std::optional<QByteArray> decodeBase64(const QByteArray &text)
{
    // Only trailing '=' count as padding. dataLength covers the characters before them.
    qsizetype dataLength = text.size();
    while (dataLength > 0 && text.at(dataLength - 1) == '=')
        --dataLength;
    const qsizetype padding = text.size() - dataLength;
    const qsizetype rest = dataLength % 4;
    // A remainder of 1 cannot carry a whole byte, so five data characters are rejected. Remainders
    // of 2 and 3 carry one and two bytes.
    if (rest == 1)
        return std::nullopt;
    const qsizetype needed = rest == 0 ? 0 : 4 - rest;
    // Padding may be short or missing, but never longer than the remainder needs. "QQ==" has rest
    // 2 and needed 2, so it is accepted. "QQ===" has padding 3, more than 2, so it is rejected.
    // "QUJD=" has rest 0 and one '=', so it is rejected too.
    if (padding > needed)
        return std::nullopt;
    // This is an upper bound: each full group of four gives three bytes, and a partial group gives
    // at most two.
    QByteArray out(dataLength / 4 * 3 + 2, Qt::Uninitialized);
    char *o = out.data();
    const char *in = text.constData();
    // Each digit adds six bits, and whenever eight or more are pending the top eight are written
    // out. For "QQ", both digits are 16, so the buffer is 1040 with 12 bits pending. (1040 >> 4) &
    // 0xFF is 65, 'A', and the last four bits are discarded.
    quint32 buffer = 0;
    int bits = 0;
    for (qsizetype i = 0; i < dataLength; ++i) {
        const int v = base64Digit(in[i], '/');
        if (v < 0)
            return std::nullopt; // "=" inside the data
        buffer = (buffer << 6) | quint32(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *o++ = char((buffer >> bits) & 0xFF);
        }
    }
    out.truncate(o - out.constData());
    return out;
}

// Lower-cases the name, strips quotes and trims, so "\"UTF-8\" " becomes "utf-8". A missing name
// gives an empty string, which decodeCharset reads as UTF-8.
QString normalisedName(const std::optional<QString> &name)
{
    if (!name)
        return QString();
    QString n = name->toLower();
    n.remove(QLatin1Char('"'));
    return n.trimmed();
}

QString utf8WithoutReplacements(const QByteArray &bytes)
{
    QString s = QString::fromUtf8(bytes);
    // Invalid sequences decode to U+FFFD, and removing them makes bad bytes vanish. Any U+FFFD
    // that was really in the text goes too.
    s.remove(QChar(QChar::ReplacementCharacter));
    return s;
}

bool isValidUtf8(const QByteArray &bytes)
{
    // A stateless decoder over the whole buffer: hasError reports any invalid sequence, and the
    // decoded string is thrown away.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(decoder.decode(bytes));
    return !decoder.hasError();
}

} // namespace

// Works line by line, splitting on '\n' and dropping a CR before it. A trailing '=' is a soft
// break that joins the next line. "=XX" with two hex digits becomes one byte, and any other '='
// stays as it is. Hard breaks come out as CRLF. For "a=3Db=\r\nc", the first line gives "a=b" and
// its soft break adds nothing, so the result is "a=bc".
QByteArray mailtext::decodeQuotedPrintable(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    qsizetype pos = 0;
    const qsizetype n = text.size();
    while (true) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), pos);
        const bool lastLine = end < 0;
        if (lastLine)
            end = n;
        qsizetype lineEnd = end;
        if (!lastLine && lineEnd > pos && text[lineEnd - 1] == u'\r')
            --lineEnd;
        bool soft = false;
        if (lineEnd > pos && text[lineEnd - 1] == u'=') {
            soft = true;
            --lineEnd;
        }
        for (qsizetype i = pos; i < lineEnd; ++i) {
            const char16_t u = text[i].unicode();
            // i + 2 < lineEnd needs both hex digits before the line end, so an escape cut off by a
            // break is kept literally.
            if (u == '=' && i + 2 < lineEnd) {
                const int hi = hexValue(text[i + 1].unicode());
                const int lo = hexValue(text[i + 2].unicode());
                if (hi >= 0 && lo >= 0) {
                    out.append(char(hi * 16 + lo));
                    i += 2;
                    continue;
                }
            }
            // Each character is cut to its low byte. Callers pass Latin-1-decoded bytes, so each
            // character stands for one original byte.
            out.append(char(u & 0xFF));
        }
        if (lastLine)
            break;
        if (!soft)
            out.append("\r\n", 2);
        pos = end + 1;
    }
    return out;
}

// The encoding name is compared trimmed and lower-cased. Base64 that fails to decode gives an
// empty array. Any other encoding, or none, passes the bytes through unchanged.
QByteArray decodeTransferEncoding(const QByteArray &bytes, const std::optional<QString> &encoding)
{
    const QString e = encoding ? encoding->trimmed().toLower() : QString();
    if (e == QLatin1String("base64"))
        return decodeBase64(base64Alphabet(bytes)).value_or(QByteArray());
    if (e == QLatin1String("quoted-printable"))
        return mailtext::decodeQuotedPrintable(QString::fromLatin1(bytes));
    return bytes;
}

// Empty, utf-8, utf8 and us-ascii decode as UTF-8 with replacements removed. Otherwise the name
// goes to QStringDecoder, and then to the Windows code-page spelling: "win-1252" becomes
// "windows-1252". If it is still unknown, valid UTF-8 is read as UTF-8 and anything else as
// windows-1251.
QString mailtext::decodeCharset(const QByteArray &bytes, const std::optional<QString> &charset)
{
    const QString name = normalisedName(charset);
    if (name.isEmpty() || name == QLatin1String("utf-8") || name == QLatin1String("utf8")
        || name == QLatin1String("us-ascii"))
        return utf8WithoutReplacements(bytes);

    QStringDecoder decoder(name.toLatin1().constData());
    if (!decoder.isValid()) {
        const QRegularExpressionMatch m = windowsCodePage().match(name);
        if (m.hasMatch())
            decoder = QStringDecoder(("windows-" + m.captured(1)).toLatin1().constData());
    }
    if (!decoder.isValid()) {
        if (isValidUtf8(bytes))
            return QString::fromUtf8(bytes);
        decoder = QStringDecoder("windows-1251");
    }
    return decoder.decode(bytes);
}

QString decodeText(const QByteArray &bytes, const std::optional<QString> &charset,
                   const std::optional<QString> &encoding)
{
    // The transfer encoding is undone first, then the charset is applied to the resulting bytes.
    return mailtext::decodeCharset(decodeTransferEncoding(bytes, encoding), charset);
}

// For text that may stop mid-stream. A missing encoding counts as 7bit and passes through. An
// incomplete trailing unit is dropped so the rest still decodes.
QString decodePartialText(const QByteArray &bytes, const std::optional<QString> &charset,
                          const std::optional<QString> &encoding)
{
    const QString e = encoding ? encoding->trimmed().toLower() : QStringLiteral("7bit");
    QByteArray decoded;
    if (e == QLatin1String("base64")) {
        QByteArray text = base64Alphabet(bytes);
        // Only whole four-character groups are kept: ten alphabet characters become eight, which
        // give six bytes. If padding then lands inside the data, decoding fails and an empty
        // string comes back.
        text.truncate(text.size() / 4 * 4);
        const auto data = decodeBase64(text);
        if (!data)
            return QString();
        decoded = *data;
    } else if (e == QLatin1String("quoted-printable")) {
        QString text = QString::fromLatin1(bytes);
        const qsizetype lastEquals = text.lastIndexOf(QLatin1Char('='));
        // A '=' among the last two characters starts an escape or soft break that was cut off, so
        // it is dropped from there on. "ab=3" becomes "ab", while "ab=3D" is kept whole.
        if (lastEquals >= 0 && lastEquals >= text.size() - 2)
            text.truncate(lastEquals);
        decoded = mailtext::decodeQuotedPrintable(text);
    } else {
        decoded = bytes;
    }
    return mailtext::decodeCharset(decoded, charset);
}

QList<const QRegularExpression *> patternsources::transferDecoding()
{
    // Calling windowsCodePage here builds the pattern, so the registry can check that it compiles.
    return {&windowsCodePage()};
}

} // namespace velmo
