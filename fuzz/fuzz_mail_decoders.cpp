// Transfer and charset decoding of arbitrary bytes, whole and cut at any point.
#include "quillbase/text/mail_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

// The first three bytes steer the run: byte 0 picks the charset, byte 1 the transfer encoding, and
// byte 2 how much of the payload the partial decoder sees. The rest is the payload; for example,
// byte 2 at 255 passes the payload whole and at 0 passes none of it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    static const char *const charsets[] = {nullptr,      "utf-8",  "us-ascii", "windows-1251", "koi8-r",
                                           "iso-8859-5", "ibm866", "cp1251",   "win-1251",     "\"KOI8-U\"",
                                           "x-unknown",  "utf-16", "gb2312"};
    static const char *const encodings[] = {nullptr, "base64", "quoted-printable", " BASE64 ", "7bit", "8bit"};
    // A null table entry stands for no value given, so the decoders are also called with
    // std::nullopt.
    const auto pick = [](const char *s) { return s ? std::optional<QString>(QString::fromLatin1(s)) : std::nullopt; };
    const std::optional<QString> charset = pick(charsets[data[0] % std::size(charsets)]);
    const std::optional<QString> encoding = pick(encodings[data[1] % std::size(encodings)]);
    const QByteArray bytes(reinterpret_cast<const char *>(data + 3), qsizetype(size - 3));

    (void)velmo::decodeText(bytes, charset, encoding);
    (void)velmo::decodePartialText(bytes.left(qsizetype(data[2]) * bytes.size() / 255), charset, encoding);

    // base64 written by anyone else reads back byte for byte, with or without padding and breaks.
    const QByteArray encoded = bytes.toBase64();
    if (velmo::decodeTransferEncoding(encoded, QStringLiteral("base64")) != bytes)
        std::abort();
    QByteArray broken = encoded;
    // Every '=' is stripped and CRLF is inserted at 76, 154 and so on, which gives 76-character
    // lines as MIME writers wrap base64. The decoder must still return the original bytes.
    while (broken.endsWith('='))
        broken.chop(1);
    for (qsizetype i = 76; i < broken.size(); i += 78)
        broken.insert(i, "\r\n");
    if (velmo::decodeTransferEncoding(broken, QStringLiteral("base64")) != bytes)
        std::abort();
    return 0;
}
