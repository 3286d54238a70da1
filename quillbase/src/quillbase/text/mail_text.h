#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class QRegularExpression;

namespace velmo {

// Readable plain text of an HTML mail: invisible and hidden blocks dropped, block ends as line
// breaks, tags removed, references decoded; lines joined by "\n", no empty lines. Linear in the
// input, however broken the markup.
QString htmlToText(const QString &html);
// Replaces numeric and known named character references; anything else stays as written.
QString decodeHtmlEntities(const QString &text);
// True when at least two HTML markers occur.
bool looksLikeHtml(const QString &text);
// A one-line preview of at most 240 characters, or 240 plus "…"; stops at a signature or quote.
QString previewFromText(const QString &text);

// base64 and quoted-printable decoding; other encodings pass the bytes unchanged.
QByteArray decodeTransferEncoding(const QByteArray &bytes, const std::optional<QString> &encoding = std::nullopt);
// Transfer decoding, then the charset (UTF-8 when none).
QString decodeText(const QByteArray &bytes, const std::optional<QString> &charset = std::nullopt,
                   const std::optional<QString> &encoding = std::nullopt);
// Like decodeText for a prefix cut at any byte: an escape or base64 group cut in half is dropped.
QString decodePartialText(const QByteArray &bytes, const std::optional<QString> &charset = std::nullopt,
                          const std::optional<QString> &encoding = std::nullopt);

namespace mailtext {
// Bytes of a charset-labelled text; unknown names fall back to UTF-8 when the bytes are valid
// UTF-8, else to windows-1251.
QString decodeCharset(const QByteArray &bytes, const std::optional<QString> &charset);
QByteArray decodeQuotedPrintable(QStringView text);
} // namespace mailtext

} // namespace velmo
