/*
 * Encodes and decodes IMAP mailbox names in modified UTF-7. encodeModifiedUtf7 gathers each run of
 * UTF-16 units outside printable ASCII and hands it to flushShift, which writes it as base64 (with
 * ',' where standard base64 has '/') between '&' and '-'. decodeModifiedUtf7 copies plain runs and
 * turns each shift back into 16-bit units.
 */
#include "quillbase/imap/modified_utf7.h"

#include "quillbase/text/base64_digit.h"

namespace velmo {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

void flushShift(QByteArray &out, const QString &units)
{
    out += '&';
    quint32 bits = 0;
    int count = 0;
    for (QChar u : units) {
        bits = (bits << 16) | u.unicode();
        count += 16;
        // Each unit adds 16 bits and digits leave 6 at a time, so one unit gives two digits with 4
        // bits left, padded with zeros into a third digit below.
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 0x3f];
        }
    }
    if (count > 0)
        out += kAlphabet[(bits << (6 - count)) & 0x3f];
    out += '-';
}
} // namespace

QByteArray encodeModifiedUtf7(const QString &name)
{
    QByteArray out;
    out.reserve(name.size());
    QString shifted;
    for (QChar c : name) {
        const ushort u = c.unicode();
        // Only 0x20 to 0x7e is written directly; any other unit, surrogate halves included, joins
        // the pending shift run.
        if (u >= 0x20 && u <= 0x7e) {
            if (!shifted.isEmpty()) {
                flushShift(out, shifted);
                shifted.clear();
            }
            if (u == '&')
                out += "&-";
            else
                out += char(u);
        } else {
            shifted += c;
        }
    }
    if (!shifted.isEmpty())
        flushShift(out, shifted);
    return out;
}

QString decodeModifiedUtf7(const QByteArray &wire)
{
    QString out;
    out.reserve(wire.size());
    qsizetype i = 0;
    const qsizetype n = wire.size();
    while (i < n) {
        const char c = wire[i];
        if (c != '&') {
            // Plain runs are ASCII; a server that sends raw UTF-8 names still reads right.
            qsizetype j = wire.indexOf('&', i);
            if (j < 0)
                j = n;
            out += QString::fromUtf8(wire.constData() + i, j - i);
            i = j;
            continue;
        }
        const qsizetype end = wire.indexOf('-', i + 1);
        if (end < 0) {
            // An '&' with no later '-' is kept as Latin-1 text to the end, and decoding stops.
            out += QString::fromLatin1(wire.mid(i));
            break;
        }
        if (end == i + 1) {
            out += QLatin1Char('&');
            i = end + 1;
            continue;
        }
        QString decoded;
        quint32 bits = 0;
        int count = 0;
        bool ok = true;
        for (qsizetype k = i + 1; k < end; ++k) {
            const int v = base64Digit(wire[k], ',');
            if (v < 0) {
                ok = false;
                break;
            }
            bits = (bits << 6) | quint32(v);
            count += 6;
            // Every 16 gathered bits make one UTF-16 unit; fewer than 16 bits left at the '-' are
            // padding and are dropped.
            if (count >= 16) {
                count -= 16;
                decoded += QChar(ushort((bits >> count) & 0xffff));
            }
        }
        // A shift with a digit outside the alphabet, or with under 16 bits of data, is copied as
        // it stands, '&' and '-' included.
        if (ok && !decoded.isEmpty())
            out += decoded;
        else
            out += QString::fromLatin1(wire.mid(i, end - i + 1));
        i = end + 1;
    }
    return out;
}

} // namespace velmo
