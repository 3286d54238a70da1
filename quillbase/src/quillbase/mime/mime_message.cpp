// GLib headers come before Qt's (see QT_NO_KEYWORDS).
#include <gmime/gmime.h>

#include "quillbase/mime/mime_message.h"

#include "core/errors/velmo_error.h"
#include "quillbase/mime/gmime_setup.h"
#include "quillbase/text/mail_text.h"
#include "quillbase/text/text_chars.h"

#include <QHash>
#include <QStringDecoder>

#include <algorithm>
#include <mutex>

namespace velmo {

namespace {

using textchars::hexValue;

// Owns one GObject reference.
template<typename T>
class GRef {
public:
    GRef() = default;
    explicit GRef(T *object) : _object(object) {}
    GRef(const GRef &) = delete;
    GRef &operator=(const GRef &) = delete;
    GRef(GRef &&other) noexcept : _object(std::exchange(other._object, nullptr)) {}
    GRef &operator=(GRef &&other) noexcept
    {
        std::swap(_object, other._object);
        return *this;
    }
    ~GRef()
    {
        if (_object)
            g_object_unref(_object);
    }
    T *get() const { return _object; }
    explicit operator bool() const { return _object != nullptr; }

private:
    T *_object = nullptr;
};

// Owns a string that GLib allocated.
struct GFreeDeleter {
    void operator()(char *p) const { g_free(p); }
};
using GString8 = std::unique_ptr<char, GFreeDeleter>;

QString fromGString(GString8 s)
{
    return s ? QString::fromUtf8(s.get()) : QString();
}

QString fromUtf8OrEmpty(const char *s)
{
    return s ? QString::fromUtf8(s) : QString();
}

// GMime state is process-wide; the options are made once and live as long as the process.
GMimeParserOptions *parserOptions()
{
    static GMimeParserOptions *options = [] {
        mime::ensureGMime();
        GMimeParserOptions *o = g_mime_parser_options_new();
        static const char *fallback[] = {"UTF-8", "windows-1251", "koi8-r", nullptr};
        g_mime_parser_options_set_fallback_charsets(o, fallback);
        g_mime_parser_options_set_rfc2047_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_parameter_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_address_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
        return o;
    }();
    return options;
}

// A NUL-terminated copy; C APIs would stop at an embedded NUL anyway, so cut there explicitly.
QByteArray cString(QByteArrayView raw)
{
    const qsizetype nul = raw.indexOf('\0');
    return (nul < 0 ? raw : raw.first(nul)).toByteArray();
}

bool isTokenChar(char c)
{
    const uchar u = uchar(c);
    if (u <= 0x20 || u >= 0x7f)
        return false;
    return !QByteArrayView("()<>@,;:\\\"/[]?=").contains(c);
}

QMap<QString, QString> readParamList(GMimeParamList *list)
{
    QMap<QString, QString> out;
    if (!list)
        return out;
    const int n = g_mime_param_list_length(list);
    for (int i = 0; i < n; ++i) {
        GMimeParam *p = g_mime_param_list_get_parameter_at(list, i);
        if (!p || !g_mime_param_get_name(p))
            continue;
        const QString name = QString::fromUtf8(g_mime_param_get_name(p)).toLower();
        if (!out.contains(name))
            out.insert(name, fromUtf8OrEmpty(g_mime_param_get_value(p)));
    }
    return out;
}

// The header's value as written (folded), none when absent.
std::optional<QByteArray> rawHeader(GMimeObject *object, const char *name)
{
    GMimeHeaderList *list = object ? g_mime_object_get_header_list(object) : nullptr;
    GMimeHeader *header = list ? g_mime_header_list_get_header(list, name) : nullptr;
    if (!header)
        return std::nullopt;
    const char *value = g_mime_header_get_raw_value(header);
    return QByteArray(value ? value : "");
}

std::optional<QString> objectHeader(GMimeObject *object, const char *name)
{
    const std::optional<QByteArray> raw = rawHeader(object, name);
    if (!raw)
        return std::nullopt;
    return mime::decodeHeaderText(*raw).trimmed();
}

// A structured header value ("type/subtype; a=b; c=\"d e\"") cut into its leading value and its
// parameters as written, for mime::decodeParameters: the same input the server's BODYSTRUCTURE
// gives it, so both loaders name parts alike.
struct StructuredValue {
    QByteArray value;
    QList<std::pair<QByteArray, QByteArray>> parameters;
};

StructuredValue splitStructuredValue(QByteArrayView raw)
{
    QByteArray v;
    v.reserve(raw.size());
    for (char c : raw) {
        if (c != '\r' && c != '\n')
            v += c;
    }
    StructuredValue out;
    const qsizetype n = v.size();
    qsizetype i = v.indexOf(';');
    if (i < 0)
        i = n;
    out.value = v.first(i).trimmed();
    while (i < n) {
        while (i < n && (v[i] == ';' || v[i] == ' ' || v[i] == '\t'))
            ++i;
        const qsizetype nameStart = i;
        while (i < n && v[i] != '=' && v[i] != ';')
            ++i;
        const QByteArray name = v.sliced(nameStart, i - nameStart).trimmed();
        if (i >= n || v[i] != '=')
            continue;
        ++i;
        while (i < n && (v[i] == ' ' || v[i] == '\t'))
            ++i;
        QByteArray value;
        if (i < n && v[i] == '"') {
            for (++i; i < n && v[i] != '"'; ++i) {
                if (v[i] == '\\' && i + 1 < n)
                    ++i;
                value += v[i];
            }
            ++i;
            while (i < n && v[i] != ';')
                ++i;
        } else {
            const qsizetype valueStart = i;
            while (i < n && v[i] != ';')
                ++i;
            value = v.sliced(valueStart, i - valueStart).trimmed();
        }
        if (!name.isEmpty())
            out.parameters.append({name, value});
    }
    return out;
}

QByteArray streamBytes(GMimeStream *stream)
{
    QByteArray out;
    if (!stream)
        return out;
    g_mime_stream_reset(stream);
    const gint64 length = g_mime_stream_length(stream);
    if (length > 0)
        out.reserve(qsizetype(length));
    char buffer[16384];
    for (;;) {
        const ssize_t n = g_mime_stream_read(stream, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, qsizetype(n));
    }
    return out;
}

// Plain ASCII text that no decoder would change: most header words of real mail. Skipping GMime
// for it keeps a thousand summaries cheap.
bool isPlainAscii(QByteArrayView raw, QByteArrayView alsoRefused = {})
{
    char previous = 0;
    for (char c : raw) {
        const uchar u = uchar(c);
        if (u >= 0x80 || u == '\r' || u == '\n' || u == 0 || (previous == '=' && c == '?') || alsoRefused.contains(c))
            return false;
        previous = c;
    }
    return true;
}

QString childNumber(const QString &prefix, int index)
{
    return prefix.isEmpty() ? QString::number(index + 1) : prefix + QLatin1Char('.') + QString::number(index + 1);
}

// The bytes of a GMime string, none for null.
QByteArray bytesOf(const char *s)
{
    return s ? QByteArray(s) : QByteArray();
}

using Span = std::pair<qsizetype, qsizetype>; // [begin, end) in the message as parsed

// The message as parsed, for what GMime does not keep: the bytes of a part as they stand.
struct Source {
    QByteArrayView raw;
    QByteArrayView body; // the text after the top-level header
    // Where each attached message stands, by part number: what a server gives as BODY[n].
    QHash<QString, Span> *embedded = nullptr;
};

// Where the text that `start` begins ends: at the line break before the enclosing boundary, or at
// the end of the message.
qsizetype endBeforeBoundary(const Source &source, qsizetype start, const QByteArray &boundary)
{
    if (boundary.isEmpty())
        return source.raw.size();
    // The line break before the boundary may be the one that ends the part's header.
    const qsizetype at = source.raw.indexOf(QByteArray("\n--" + boundary), std::max<qsizetype>(0, start - 1));
    if (at < 0)
        return source.raw.size();
    return std::max(start, at > 0 && source.raw[at - 1] == '\r' ? at - 1 : at);
}

// The body of a message/rfc822 part: from the end of its own header (without one, from the
// attached message's first header) to the line break before the enclosing boundary.
std::optional<Span> embeddedSpan(const Source &source, GMimeObject *part, GMimeMessage *inner,
                                 const QByteArray &boundary)
{
    auto firstHeaderOffset = [&](GMimeObject *object) -> qsizetype {
        GMimeHeaderList *headers = g_mime_object_get_header_list(object);
        if (!headers || g_mime_header_list_get_count(headers) < 1)
            return -1;
        const gint64 offset = g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, 0));
        return offset >= 0 && offset <= source.raw.size() ? qsizetype(offset) : -1;
    };
    qsizetype start = firstHeaderOffset(part);
    if (start >= 0)
        start += mime::findHeaderEnd(source.raw.sliced(start)).body;
    else if (inner)
        start = firstHeaderOffset(GMIME_OBJECT(inner));
    if (start < 0)
        return std::nullopt;
    return Span{start, endBeforeBoundary(source, start, boundary)};
}

// The size of an embedded message as the server counts it: from its first header to the line
// break before the enclosing boundary (or the end).
std::optional<qint64> embeddedSize(const Source &source, GMimeMessage *inner, const QByteArray &boundary)
{
    GMimeHeaderList *headers = g_mime_object_get_header_list(GMIME_OBJECT(inner));
    if (!headers || g_mime_header_list_get_count(headers) < 1)
        return std::nullopt;
    const gint64 start = g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, 0));
    if (start < 0 || start > source.raw.size())
        return std::nullopt;
    qsizetype end = source.raw.size();
    if (!boundary.isEmpty()) {
        const qsizetype at = source.raw.indexOf(QByteArray("\n--" + boundary), qsizetype(start));
        if (at >= 0)
            end = at > start && source.raw[at - 1] == '\r' ? at - 1 : at;
    }
    return qint64(end) - start;
}

// `number` is the part's own number; `prefix` the one its children's numbers start with (they
// differ for the top-level multipart, which has no number of its own). `boundary` is the
// enclosing multipart's.
BodyPart convert(GMimeObject *object, const QString &number, const QString &prefix, int depth, const Source &source,
                 const QByteArray &boundary = {})
{
    BodyPart part;
    part.fetchId = number;
    // Type and parameters from the header as written: GMime reads an unparsable type as
    // application/octet-stream and loses encoded words in parameter values.
    if (std::optional<QByteArray> contentType = rawHeader(object, "Content-Type")) {
        const StructuredValue ct = splitStructuredValue(*contentType);
        const qsizetype slash = ct.value.indexOf('/');
        if (slash >= 0) {
            part.type = QString::fromLatin1(ct.value.first(slash));
            part.subtype = QString::fromLatin1(ct.value.sliced(slash + 1));
        }
        part.parameters = mime::decodeParameters(ct.parameters);
    } else if (GMimeContentType *ct = g_mime_object_get_content_type(object)) {
        // No header: the default of its place (text/plain, or message/rfc822 in a digest).
        part.type = fromUtf8OrEmpty(g_mime_content_type_get_media_type(ct));
        part.subtype = fromUtf8OrEmpty(g_mime_content_type_get_media_subtype(ct));
    }
    if (GMIME_IS_MULTIPART(object))
        part.type = QStringLiteral("multipart");
    else if (GMIME_IS_MESSAGE_PART(object))
        part.type = QStringLiteral("message");
    normaliseMediaType(part.type, part.subtype);
    if (GMIME_IS_MESSAGE_PART(object) && part.subtype == QLatin1String("plain"))
        part.subtype = QStringLiteral("rfc822");
    if (std::optional<QByteArray> disposition = rawHeader(object, "Content-Disposition")) {
        const StructuredValue cd = splitStructuredValue(*disposition);
        const QString d = QString::fromLatin1(cd.value).trimmed().toLower();
        if (!d.isEmpty())
            part.disposition = d;
        part.dispositionParameters = mime::decodeParameters(cd.parameters);
    }
    part.contentId = objectHeader(object, "Content-Id");
    part.description = objectHeader(object, "Content-Description");
    if (auto e = objectHeader(object, "Content-Transfer-Encoding"); e && !e->isEmpty())
        part.encoding = e->toLower();
    else if (!GMIME_IS_MULTIPART(object))
        part.encoding = QStringLiteral("7bit"); // the default, as servers report it

    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        const int n = g_mime_multipart_get_count(multipart);
        if (n == 0) {
            // No boundary, or one never found: what it holds is one text (at the top, as it
            // stands; GMime keeps only a line-break-normalised copy).
            QByteArray text;
            if (number.isEmpty()) {
                text = source.body.toByteArray();
            } else {
                text = bytesOf(g_mime_multipart_get_prologue(multipart));
                text += bytesOf(g_mime_multipart_get_epilogue(multipart));
            }
            part.type = QStringLiteral("text");
            part.subtype = QStringLiteral("plain");
            part.parameters.remove(QStringLiteral("boundary"));
            part.fetchId = number.isEmpty() ? QStringLiteral("1") : number;
            part.size = text.size();
            part.content = std::move(text);
            part.unparsedMultipart = true;
            return part;
        }
        if (depth >= kMaxStructureDepth)
            return part; // the parts below are not looked at
        const QByteArray own = bytesOf(g_mime_multipart_get_boundary(multipart));
        for (int i = 0; i < n; ++i) {
            const QString child = childNumber(prefix, i);
            part.children.push_back(
                convert(g_mime_multipart_get_part(multipart, i), child, child, depth + 1, source, own));
        }
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner)
            part.messageSubject = objectHeader(GMIME_OBJECT(inner), "Subject");
        GMimeObject *body = inner ? g_mime_message_get_mime_part(inner) : nullptr;
        if (body && depth < kMaxStructureDepth) {
            // The attached message's multipart shares the part's number; a single body is N.1.
            if (GMIME_IS_MULTIPART(body) && g_mime_multipart_get_count(GMIME_MULTIPART(body)) > 0)
                part.children.push_back(convert(body, number, number, depth + 1, source));
            else
                part.children.push_back(
                    convert(body, number + QStringLiteral(".1"), number + QStringLiteral(".1"), depth + 1, source));
        }
        if (inner)
            part.size = embeddedSize(source, inner, boundary);
        if (source.embedded) {
            if (const std::optional<Span> span = embeddedSpan(source, object, inner, boundary))
                source.embedded->insert(number, *span);
        }
    } else if (GMIME_IS_PART(object)) {
        GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(object));
        QByteArray bytes = content ? streamBytes(g_mime_data_wrapper_get_stream(content)) : QByteArray();
        part.size = bytes.size();
        part.content = std::move(bytes);
    }
    return part;
}

void appendAddresses(InternetAddressList *list, QList<mime::Address> &out, int depth)
{
    if (!list || depth > 4)
        return;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress *a = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(a)) {
            appendAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out, depth + 1);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            out.append({fromUtf8OrEmpty(internet_address_get_name(a)),
                        fromUtf8OrEmpty(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)))});
        }
    }
}

// ---- RFC 2047 encoded words, decoded here: GMime 3.2 joins the base64 of adjacent words before
// decoding them, so everything after a word that ends in "=" padding is lost.

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Lenient: padding ends the word, stray characters are skipped, a cut last group gives what it can.
QByteArray decodeBase64Word(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() * 3 / 4);
    quint32 bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=')
            break;
        const int v = base64Value(c);
        if (v < 0)
            continue;
        bits = (bits << 6) | quint32(v);
        if (++count == 4) {
            out += char(bits >> 16);
            out += char(bits >> 8);
            out += char(bits);
            bits = 0;
            count = 0;
        }
    }
    if (count == 2) {
        out += char(bits >> 4);
    } else if (count == 3) {
        out += char(bits >> 10);
        out += char(bits >> 2);
    }
    return out;
}

QByteArray decodeQWord(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

struct EncodedWord {
    qsizetype end = 0; // just after "?="
    QByteArray charset; // lower case, language suffix dropped
    QByteArray bytes; // decoded octets in that charset
};

// "=?charset?B|Q?text?=" starting at `pos` (where "=?" stands).
std::optional<EncodedWord> readEncodedWord(QByteArrayView raw, qsizetype pos)
{
    const qsizetype n = raw.size();
    qsizetype i = pos + 2;
    const qsizetype charsetStart = i;
    while (i < n && raw[i] != '?' && uchar(raw[i]) > 0x20 && uchar(raw[i]) < 0x7f)
        ++i;
    if (i == charsetStart || i + 3 >= n || raw[i] != '?' || raw[i + 2] != '?')
        return std::nullopt;
    const char encoding = char(raw[i + 1] | 0x20);
    if (encoding != 'b' && encoding != 'q')
        return std::nullopt;
    QByteArrayView charset = raw.sliced(charsetStart, i - charsetStart);
    if (const qsizetype star = charset.indexOf('*'); star >= 0)
        charset = charset.first(star); // RFC 2231 language
    i += 3;
    const qsizetype textStart = i;
    while (i < n && raw[i] != '?' && raw[i] != '\r' && raw[i] != '\n')
        ++i;
    if (i + 1 >= n || raw[i] != '?' || raw[i + 1] != '=')
        return std::nullopt;
    const QByteArrayView text = raw.sliced(textStart, i - textStart);
    EncodedWord word;
    word.end = i + 2;
    word.charset = charset.toByteArray().toLower();
    word.bytes = encoding == 'b' ? decodeBase64Word(text) : decodeQWord(text);
    return word;
}

bool isFoldingSpace(QByteArrayView s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

QString decodeWordBytes(const QByteArray &bytes, const QByteArray &charset)
{
    // A declared charset is kept to: bytes it cannot read become U+FFFD, never a guess of
    // another charset (which turns broken bytes into plausible-looking letters).
    if (charset == "utf-8" || charset == "utf8" || charset == "us-ascii" || charset == "ascii")
        return QString::fromUtf8(bytes);
    if (QStringDecoder(charset.constData()).isValid())
        return mailtext::decodeCharset(bytes, QString::fromLatin1(charset));
    return mime::decode8bit(bytes);
}

// Text outside encoded words: unfolded, raw 8-bit bytes by the fallbacks.
QString decodeUnencoded(QByteArrayView raw)
{
    QByteArray unfolded;
    unfolded.reserve(raw.size());
    for (char c : raw) {
        if (c != '\r' && c != '\n')
            unfolded += c;
    }
    return mime::decode8bit(unfolded);
}

// Every encoded word decoded; adjacent words (white space between them dropped) of one charset
// have their octets joined before the charset is applied, so a character split across two words
// comes out whole.
QString decodeEncodedWords(QByteArrayView raw)
{
    QString out;
    QByteArray runCharset;
    QByteArray runBytes;
    bool inRun = false;
    auto flush = [&] {
        if (inRun)
            out += decodeWordBytes(runBytes, runCharset);
        runBytes.clear();
        inRun = false;
    };
    qsizetype textStart = 0;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype at = raw.indexOf("=?", pos);
        if (at < 0)
            break;
        std::optional<EncodedWord> word = readEncodedWord(raw, at);
        if (!word) {
            pos = at + 1;
            continue;
        }
        const QByteArrayView gap = raw.sliced(textStart, at - textStart);
        if (!(inRun && isFoldingSpace(gap))) {
            flush();
            out += decodeUnencoded(gap);
        }
        if (inRun && word->charset != runCharset)
            flush();
        if (!inRun)
            runCharset = word->charset;
        runBytes += word->bytes;
        inRun = true;
        pos = textStart = word->end;
    }
    flush();
    out += decodeUnencoded(raw.sliced(textStart));
    return out;
}

// A phrase with quoted-string quoting undone (the quotes dropped, backslash escapes resolved).
QByteArray unquotePhrase(QByteArrayView raw)
{
    QByteArray out;
    out.reserve(raw.size());
    bool quoted = false;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && quoted && i + 1 < raw.size()) {
            out += raw[++i];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

// ---- header text

QString mime::decodeHeaderText(QByteArrayView raw)
{
    if (isPlainAscii(raw))
        return QString::fromLatin1(raw);
    return decodeEncodedWords(cString(raw));
}

QString mime::decodePhrase(QByteArrayView raw)
{
    if (isPlainAscii(raw, "\"\\()") && !raw.contains("  ") && !raw.contains('\t'))
        return QString::fromLatin1(raw).trimmed();
    return decodeEncodedWords(unquotePhrase(cString(raw))).simplified();
}

QString mime::decode8bit(QByteArrayView raw)
{
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return uchar(c) < 0x80 && c != 0; }))
        return QString::fromLatin1(raw);
    GMimeParserOptions *options = parserOptions();
    const QByteArray text = cString(raw);
    return fromGString(GString8(g_mime_utils_decode_8bit(options, text.constData(), size_t(text.size()))));
}

std::optional<qint64> mime::parseDate(QByteArrayView raw)
{
    parserOptions();
    const QByteArray text = cString(raw).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    GDateTime *date = g_mime_utils_header_decode_date(text.constData());
    if (!date)
        return std::nullopt;
    const qint64 ms = qint64(g_date_time_to_unix(date)) * 1000 + g_date_time_get_microsecond(date) / 1000;
    g_date_time_unref(date);
    return ms;
}

QMap<QString, QString> mime::decodeParameters(const QList<std::pair<QByteArray, QByteArray>> &raw)
{
    if (raw.isEmpty())
        return {};
    const bool plain = std::all_of(raw.begin(), raw.end(), [](const std::pair<QByteArray, QByteArray> &p) {
        return !p.first.contains('*') && !p.first.isEmpty() && std::all_of(p.first.begin(), p.first.end(), isTokenChar)
            && isPlainAscii(p.second);
    });
    if (plain) {
        QMap<QString, QString> out;
        for (const auto &[name, value] : raw) {
            const QString n = QString::fromLatin1(name).toLower();
            if (!out.contains(n))
                out.insert(n, QString::fromLatin1(value));
        }
        return out;
    }
    // GMime decodes RFC 2231 only while parsing a header, so the list is written back as one.
    QByteArray header;
    for (const auto &[name, value] : raw) {
        const QByteArray n = cString(name).trimmed();
        if (n.isEmpty() || !std::all_of(n.begin(), n.end(), isTokenChar))
            continue;
        QByteArray v = cString(value);
        // GMime leaves raw 8-bit values to the caller, and its own reading of encoded words loses
        // words; give it UTF-8 with the words decoded.
        if (!n.endsWith('*')
            && (v.contains("=?") || std::any_of(v.begin(), v.end(), [](char c) { return uchar(c) >= 0x80; })))
            v = mime::decodeHeaderText(v).toUtf8();
        if (!header.isEmpty())
            header += "; ";
        header += n + '=';
        if (n.endsWith('*') && !v.isEmpty() && std::all_of(v.begin(), v.end(), isTokenChar)) {
            header += v;
            continue;
        }
        header += '"';
        for (char c : v) {
            if (c == '\r' || c == '\n')
                c = ' ';
            if (c == '"' || c == '\\')
                header += '\\';
            header += c;
        }
        header += '"';
    }
    GMimeParserOptions *options = parserOptions();
    GMimeParamList *list = g_mime_param_list_parse(options, header.constData());
    QMap<QString, QString> out = readParamList(list);
    if (list)
        g_object_unref(list);
    return out;
}

QList<mime::Address> mime::parseAddressList(QByteArrayView raw)
{
    GMimeParserOptions *options = parserOptions();
    const QByteArray text = cString(raw);
    QList<Address> out;
    GRef<InternetAddressList> list(internet_address_list_parse(options, text.constData()));
    appendAddresses(list.get(), out, 0);
    return out;
}

// ---- whole messages

struct MimeMessage::Handle {
    GRef<GMimeMessage> message;
    QByteArray raw; // as parsed
    QHash<QString, Span> embedded;
};

MimeMessage::MimeMessage() : _handle(std::make_unique<Handle>())
{
}
MimeMessage::MimeMessage(MimeMessage &&) noexcept = default;
MimeMessage &MimeMessage::operator=(MimeMessage &&) noexcept = default;
MimeMessage::~MimeMessage() = default;

namespace {
// "Name:" with a field name of printable ASCII (blanks before the colon allowed, as old mail has).
bool isFieldLine(QByteArrayView line)
{
    qsizetype i = 0;
    while (i < line.size() && uchar(line[i]) > 0x20 && uchar(line[i]) < 0x7f && line[i] != ':')
        ++i;
    if (i == 0)
        return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return i < line.size() && line[i] == ':';
}
} // namespace

namespace {
// "--" and a boundary (RFC 2046: at most 70 characters of its set), or its closing form; "--" and
// "-- " (a signature's separator) are not.
bool isBoundaryLine(QByteArrayView line)
{
    while (!line.isEmpty() && (line.back() == ' ' || line.back() == '\t'))
        line.chop(1);
    if (line.size() < 3 || line.size() > 74 || !line.startsWith("--"))
        return false;
    for (char c : line.sliced(2)) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && !QByteArrayView("'()+_,-./:=? ").contains(c))
            return false;
    }
    return true;
}
} // namespace

QByteArray mime::withoutMimeSyntax(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    bool inHeader = false; // after a boundary line, until the blank line or the first line of text
    bool inField = false;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype lf = text.indexOf('\n', pos);
        const qsizetype next = lf < 0 ? text.size() : lf + 1;
        QByteArrayView line = text.sliced(pos, (lf < 0 ? text.size() : lf) - pos);
        const QByteArrayView whole = text.sliced(pos, next - pos);
        pos = next;
        if (line.endsWith('\r'))
            line.chop(1);
        if (isBoundaryLine(line)) {
            inHeader = true;
            inField = false;
            continue;
        }
        if (inHeader) {
            if (line.isEmpty()) {
                inHeader = false;
                continue;
            }
            if (isFieldLine(line)) {
                inField = true;
                continue;
            }
            if (inField && (line.front() == ' ' || line.front() == '\t'))
                continue;
            inHeader = false; // a part without a header: its text starts here
        }
        out += whole;
    }
    return out;
}

qsizetype mime::mboxSeparatorLength(QByteArrayView raw)
{
    if (!raw.startsWith("From "))
        return 0;
    const qsizetype lf = raw.indexOf('\n');
    if (lf < 0)
        return 0;
    const qsizetype next = lf + 1;
    qsizetype lineEnd = raw.indexOf('\n', next);
    QByteArrayView line = raw.sliced(next, (lineEnd < 0 ? raw.size() : lineEnd) - next);
    if (line.endsWith('\r'))
        line.chop(1);
    return isFieldLine(line) ? next : 0;
}

mime::HeaderEnd mime::findHeaderEnd(QByteArrayView raw)
{
    const qsizetype n = raw.size();
    qsizetype pos = mboxSeparatorLength(raw);
    bool fields = false;
    while (pos < n) {
        const qsizetype lf = raw.indexOf('\n', pos);
        const qsizetype next = lf < 0 ? n : lf + 1;
        QByteArrayView line = raw.sliced(pos, (lf < 0 ? n : lf) - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            return {pos, next};
        if (fields && (line.front() == ' ' || line.front() == '\t')) {
            pos = next;
            continue;
        }
        if (!isFieldLine(line))
            return {pos, pos}; // the text starts here, without a blank line before it
        fields = true;
        pos = next;
    }
    return {n, n};
}

MimeMessage MimeMessage::parse(const QByteArray &bytes)
{
    GMimeParserOptions *options = parserOptions();
    // A header that runs straight into the text (or no header at all) gets the blank line it
    // lacks, so the text is read as text rather than as broken header lines.
    // An archive's "From sender date" line before the header is no part of the message.
    const qsizetype separator = mime::mboxSeparatorLength(bytes);
    QByteArray raw = separator > 0 ? bytes.sliced(separator) : bytes;
    const mime::HeaderEnd end = mime::findHeaderEnd(raw);
    if (end.header == end.body && end.body < raw.size())
        raw = raw.first(end.header) + "\r\n" + raw.sliced(end.body);
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size())));
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    MimeMessage out;
    out._handle->message = GRef<GMimeMessage>(g_mime_parser_construct_message(parser.get(), options));
    GMimeMessage *message = out._handle->message.get();
    GMimeObject *body = message ? g_mime_message_get_mime_part(message) : nullptr;
    if (!message || !body)
        throw FormatError(QStringLiteral("not a MIME message"));
    const Source source{raw, QByteArrayView(raw).sliced(mime::findHeaderEnd(raw).body), &out._handle->embedded};
    out._structure = GMIME_IS_MULTIPART(body) ? convert(body, QString(), QString(), 0, source)
                                              : convert(body, QStringLiteral("1"), QStringLiteral("1"), 0, source);
    out._handle->raw = std::move(raw);
    return out;
}

mime::TextStart mime::firstText(QByteArrayView start)
{
    std::optional<MimeMessage> message;
    try {
        message.emplace(MimeMessage::parse(start.toByteArray()));
    } catch (const FormatError &) {
        return {decodePartialText(withoutMimeSyntax(start.sliced(findHeaderEnd(start).body))), false};
    }
    const BodyPart *part = previewPart(message->structure());
    if (!part || !part->content)
        return {};
    const QByteArray bytes = part->unparsedMultipart ? withoutMimeSyntax(*part->content) : *part->content;
    return {decodePartialText(bytes, part->charset(), part->encoding), part->is(u"text", u"html")};
}

std::optional<QByteArray> MimeMessage::partBytes(const BodyPart &part) const
{
    if (part.content)
        return part.content;
    if (!part.isMessage() || !_handle)
        return std::nullopt;
    const auto it = _handle->embedded.constFind(part.fetchIdOrOne());
    if (it == _handle->embedded.constEnd())
        return std::nullopt;
    return _handle->raw.sliced(it->first, it->second - it->first);
}

std::optional<QString> MimeMessage::header(QByteArrayView name) const
{
    if (!_handle || !_handle->message)
        return std::nullopt;
    const QByteArray n = cString(name);
    return objectHeader(GMIME_OBJECT(_handle->message.get()), n.constData());
}

} // namespace velmo
