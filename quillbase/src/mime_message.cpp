// GLib headers come before Qt's (see QT_NO_KEYWORDS).
#include <gmime/gmime.h>

#include "mime_message.h"

#include "core/errors/velmo_error.h"

#include <mutex>

namespace velmo {

namespace {

// Owns one GObject reference.
template<typename T>
class GRef {
public:
    GRef() = default;
    // Adopts the pointer without adding a reference, so it must receive one the caller already
    // owns, such as the result of a GMime constructor or parse call; the destructor releases
    // exactly that one.
    explicit GRef(T *object) : _object(object) {}
    GRef(const GRef &) = delete;
    GRef &operator=(const GRef &) = delete;
    GRef(GRef &&other) noexcept : _object(std::exchange(other._object, nullptr)) {}
    GRef &operator=(GRef &&other) noexcept
    {
        // The old object goes to `other`, whose destructor releases it, so nothing is unreferenced
        // here.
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

// Taking the pointer by value frees the GLib string with g_free after the copy into QString; a
// null result from a decoder becomes an empty string.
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
    // The lambda runs once, on the first call from any thread, so g_mime_init runs exactly once
    // and before any other GMime use; every public entry point calls this first.
    static GMimeParserOptions *options = [] {
        g_mime_init();
        GMimeParserOptions *o = g_mime_parser_options_new();
        // Static so the array lives as long as the options; after UTF-8, two Cyrillic charsets are
        // tried for 8-bit text that declares no charset.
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
    // With no NUL, indexOf gives -1 and the whole view is copied; "ab\0cd" becomes "ab". The copy
    // supplies the terminator that constData() callers need.
    const qsizetype nul = raw.indexOf('\0');
    return (nul < 0 ? raw : raw.first(nul)).toByteArray();
}

// Printable ASCII other than space and the tspecials below, so control bytes, DEL and bytes of
// 0x80 and up are refused.
bool isTokenChar(char c)
{
    const uchar u = uchar(c);
    if (u <= 0x20 || u >= 0x7f)
        return false;
    return !QByteArrayView("()<>@,;:\\\"/[]?=").contains(c);
}

// Names are lower-cased and the first of any duplicates wins, so "Charset=a; charset=b" gives
// charset → a; nameless entries are skipped and a null list gives an empty map.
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

// An absent header gives nullopt and a present but blank one an empty string, so callers can tell
// the two apart.
std::optional<QString> objectHeader(GMimeObject *object, const char *name)
{
    const char *value = g_mime_object_get_header(object, name);
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(value).trimmed();
}

QByteArray streamBytes(GMimeStream *stream)
{
    QByteArray out;
    if (!stream)
        return out;
    g_mime_stream_reset(stream);
    // Only a capacity hint; an unknown or zero length skips the reserve, and the loop reads from
    // the start until a zero or negative result, keeping what it has read.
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

// A part at this depth keeps its headers but gets no children or content, which bounds recursion
// on deeply nested input.
constexpr int kMaxDepth = 64;

// Plain ASCII text that no decoder would change: most header words of real mail. Skipping GMime
// for it keeps a thousand summaries cheap.
bool isPlainAscii(QByteArrayView raw, QByteArrayView alsoRefused = {})
{
    // Besides 8-bit bytes, CR, LF and NUL, the "=?" that opens an RFC 2047 encoded word refuses
    // the text, found through the previous character: "a=?b" fails at the '?'.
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
    // One-based and dot-separated: prefix "" and index 0 give "1", prefix "2" and index 1 give
    // "2.2".
    return prefix.isEmpty() ? QString::number(index + 1) : prefix + QLatin1Char('.') + QString::number(index + 1);
}

// `number` is the part's own number; `prefix` the one its children's numbers start with (they
// differ for the top-level multipart, which has no number of its own).
BodyPart convert(GMimeObject *object, const QString &number, const QString &prefix, int depth)
{
    BodyPart part;
    part.fetchId = number;
    if (GMimeContentType *ct = g_mime_object_get_content_type(object)) {
        // Type, subtype, disposition and encoding are lower-cased, so "Text/HTML" is stored as
        // text and html.
        part.type = fromUtf8OrEmpty(g_mime_content_type_get_media_type(ct)).toLower();
        part.subtype = fromUtf8OrEmpty(g_mime_content_type_get_media_subtype(ct)).toLower();
        part.parameters = readParamList(g_mime_content_type_get_parameters(ct));
    }
    if (GMimeContentDisposition *cd = g_mime_object_get_content_disposition(object)) {
        const QString d = fromUtf8OrEmpty(g_mime_content_disposition_get_disposition(cd)).trimmed().toLower();
        if (!d.isEmpty())
            part.disposition = d;
        part.dispositionParameters = readParamList(g_mime_content_disposition_get_parameters(cd));
    }
    part.contentId = objectHeader(object, "Content-Id");
    part.description = objectHeader(object, "Content-Description");
    // When the header is missing or empty, every non-multipart part gets "7bit" and a multipart
    // gets no encoding.
    if (auto e = objectHeader(object, "Content-Transfer-Encoding"); e && !e->isEmpty())
        part.encoding = e->toLower();
    else if (!GMIME_IS_MULTIPART(object))
        part.encoding = QStringLiteral("7bit"); // the default, as servers report it

    if (depth >= kMaxDepth)
        return part;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        const int n = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < n; ++i) {
            // Under the top-level multipart's empty prefix the children are 1, 2, …; under part 3
            // they are 3.1, 3.2, …
            const QString child = childNumber(prefix, i);
            part.children.push_back(convert(g_mime_multipart_get_part(multipart, i), child, child, depth + 1));
        }
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        GMimeObject *body = inner ? g_mime_message_get_mime_part(inner) : nullptr;
        if (body) {
            // The attached message's multipart shares the part's number; a single body is N.1.
            if (GMIME_IS_MULTIPART(body))
                part.children.push_back(convert(body, number, number, depth + 1));
            else
                part.children.push_back(convert(body, number + QStringLiteral(".1"), number + QStringLiteral(".1"), depth + 1));
        }
    } else if (GMIME_IS_PART(object)) {
        GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(object));
        // A part with no content wrapper gets empty content and size 0; size counts the bytes read
        // from the wrapper's stream.
        QByteArray bytes = content ? streamBytes(g_mime_data_wrapper_get_stream(content)) : QByteArray();
        part.size = bytes.size();
        part.content = std::move(bytes);
    }
    return part;
}

void appendAddresses(InternetAddressList *list, QList<mime::Address> &out, int depth)
{
    // Group members are flattened into the list in order; groups nested deeper than four levels
    // are dropped, and entries that are neither group nor mailbox are skipped.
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

} // namespace

// ---- header text

QString mime::decodeHeaderText(QByteArrayView raw)
{
    // Latin-1 of pure ASCII is the text itself, so plain words skip GMime; the rest goes through
    // GMime as a NUL-cut copy with the shared options.
    if (isPlainAscii(raw))
        return QString::fromLatin1(raw);
    GMimeParserOptions *options = parserOptions();
    const QByteArray text = cString(raw);
    return fromGString(GString8(g_mime_utils_header_decode_text(options, text.constData())));
}

QString mime::decodePhrase(QByteArrayView raw)
{
    // Quotes, backslashes, parentheses, doubled spaces and tabs also send the phrase to GMime; the
    // fast path only trims.
    if (isPlainAscii(raw, "\"\\()") && !raw.contains("  ") && !raw.contains('\t'))
        return QString::fromLatin1(raw).trimmed();
    GMimeParserOptions *options = parserOptions();
    const QByteArray text = cString(raw);
    return fromGString(GString8(g_mime_utils_header_decode_phrase(options, text.constData())));
}

QString mime::decode8bit(QByteArrayView raw)
{
    // Looser than isPlainAscii: CR, LF and "=?" stay on the fast path, and only a NUL or a byte of
    // 0x80 and up sends the text to GMime.
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return uchar(c) < 0x80 && c != 0; }))
        return QString::fromLatin1(raw);
    GMimeParserOptions *options = parserOptions();
    const QByteArray text = cString(raw);
    // The length is that of the NUL-cut copy, so GMime sees nothing past the first NUL.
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
    // Whole seconds times 1000 plus microseconds truncated to milliseconds: unix time 1000 with
    // 123456 µs gives 1000123.
    const qint64 ms = qint64(g_date_time_to_unix(date)) * 1000 + g_date_time_get_microsecond(date) / 1000;
    g_date_time_unref(date);
    return ms;
}

QMap<QString, QString> mime::decodeParameters(const QList<std::pair<QByteArray, QByteArray>> &raw)
{
    if (raw.isEmpty())
        return {};
    // Every name must be a non-empty token without '*', which rules out RFC 2231 extended and
    // continued parameters, and every value must pass isPlainAscii.
    const bool plain = std::all_of(raw.begin(), raw.end(), [](const std::pair<QByteArray, QByteArray> &p) {
        return !p.first.contains('*') && !p.first.isEmpty() && std::all_of(p.first.begin(), p.first.end(), isTokenChar)
            && isPlainAscii(p.second);
    });
    if (plain) {
        QMap<QString, QString> out;
        // Names are lower-cased and the first duplicate wins, as in readParamList; values are kept
        // verbatim.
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
        // Names that are empty or hold a non-token byte after trimming are left out of the rebuilt
        // header.
        const QByteArray n = cString(name).trimmed();
        if (n.isEmpty() || !std::all_of(n.begin(), n.end(), isTokenChar))
            continue;
        QByteArray v = cString(value);
        // GMime leaves raw 8-bit values to the caller; give it UTF-8.
        if (!n.endsWith('*') && std::any_of(v.begin(), v.end(), [](char c) { return uchar(c) >= 0x80; }))
            v = mime::decode8bit(v).toUtf8();
        if (!header.isEmpty())
            header += "; ";
        header += n + '=';
        // A token-only extended value, such as the charset'language'percent-encoded form, goes in
        // bare; every other value is quoted.
        if (n.endsWith('*') && !v.isEmpty() && std::all_of(v.begin(), v.end(), isTokenChar)) {
            header += v;
            continue;
        }
        header += '"';
        for (char c : v) {
            // CR and LF become spaces so a value cannot end the header line.
            if (c == '\r' || c == '\n')
                c = ' ';
            if (c == '"' || c == '\\')
                header += '\\';
            header += c;
        }
        header += '"';
    }
    GMimeParserOptions *options = parserOptions();
    // Names title*0 and title*1 with values a and b are written as title*0="a"; title*1="b" and
    // read back as title → ab. A null parse result gives an empty map, and only a real list is
    // unreferenced.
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
    // The GRef releases the list on return, after appendAddresses has copied every name and
    // address into QStrings.
    GRef<InternetAddressList> list(internet_address_list_parse(options, text.constData()));
    appendAddresses(list.get(), out, 0);
    return out;
}

// ---- whole messages

struct MimeMessage::Handle {
    GRef<GMimeMessage> message;
};

// The handle is allocated up front so parse() can store the message in it; a moved-from object has
// a null handle, which header() checks.
MimeMessage::MimeMessage() : _handle(std::make_unique<Handle>()) {}
MimeMessage::MimeMessage(MimeMessage &&) noexcept = default;
MimeMessage &MimeMessage::operator=(MimeMessage &&) noexcept = default;
MimeMessage::~MimeMessage() = default;

MimeMessage MimeMessage::parse(const QByteArray &raw)
{
    GMimeParserOptions *options = parserOptions();
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size())));
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    MimeMessage out;
    out._handle->message = GRef<GMimeMessage>(g_mime_parser_construct_message(parser.get(), options));
    GMimeMessage *message = out._handle->message.get();
    GMimeObject *body = message ? g_mime_message_get_mime_part(message) : nullptr;
    // Thrown when GMime builds no message or the message has no MIME body.
    if (!message || !body)
        throw FormatError(QStringLiteral("not a MIME message"));
    // A multipart root has no number and its children count from 1; a single-part root is numbered
    // "1" itself.
    out._structure = GMIME_IS_MULTIPART(body) ? convert(body, QString(), QString(), 0)
                                              : convert(body, QStringLiteral("1"), QStringLiteral("1"), 0);
    return out;
}

std::optional<QString> MimeMessage::header(QByteArrayView name) const
{
    if (!_handle || !_handle->message)
        return std::nullopt;
    const QByteArray n = cString(name);
    return objectHeader(GMIME_OBJECT(_handle->message.get()), n.constData());
}

} // namespace velmo
