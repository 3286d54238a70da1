// GLib headers come before Qt's (see QT_NO_KEYWORDS).
#include <gmime/gmime.h>

#include "features/compose/data/outgoing_mime.h"

#include <QFile>
#include <QRegularExpression>

#include <mutex>

namespace velmo {

namespace {

void ensureGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

template<typename T>
struct GUnref {
    void operator()(T *p) const
    {
        if (p)
            g_object_unref(p);
    }
};
template<typename T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

// Line breaks and other control characters inside a header value become blanks.
QString singleLine(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029))
            c = QLatin1Char(' ');
    }
    return out;
}

// Message-ID lists from stored headers: any run of white space (folded lines included) is one blank.
QString oneSpaced(const QString &text)
{
    static const QRegularExpression spaces(QStringLiteral("[\\s\\x00-\\x1f\\x7f]+"));
    return QString(text).replace(spaces, QStringLiteral(" ")).trimmed();
}

QString crlfText(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    // Ends with a line end in every transfer encoding alike.
    if (!text.endsWith(QLatin1String("\r\n")))
        text.append(QLatin1String("\r\n"));
    return text;
}

bool isToken(const QString &text)
{
    static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9!#$&^_.+-]+$"));
    return token.match(text).hasMatch();
}

// "type/subtype" of a media type, parameters dropped; anything odd is application/octet-stream.
std::pair<QByteArray, QByteArray> mediaType(const QString &text)
{
    const QString bare = text.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    const qsizetype slash = bare.indexOf(QLatin1Char('/'));
    if (slash > 0) {
        const QString type = bare.left(slash), subtype = bare.mid(slash + 1);
        if (isToken(type) && isToken(subtype))
            return {type.toLatin1(), subtype.toLatin1()};
    }
    return {QByteArrayLiteral("application"), QByteArrayLiteral("octet-stream")};
}

InternetAddress *mailbox(const MailContact &contact)
{
    std::optional<QString> name;
    if (contact.name()) {
        const QString cleaned = singleLine(*contact.name()).trimmed();
        if (!cleaned.isEmpty())
            name = cleaned;
    }
    InternetAddress *address = MailContact(contact.email(), name).toMailAddress();
    internet_address_set_charset(address, "utf-8");
    return address;
}

void addAll(GMimeMessage *message, GMimeAddressType type, const QList<MailContact> &contacts)
{
    InternetAddressList *list = g_mime_message_get_addresses(message, type);
    for (const MailContact &c : contacts) {
        InternetAddress *a = mailbox(c);
        internet_address_list_add(list, a);
        g_object_unref(a);
    }
}

GMimeContentEncoding textEncoding(const QByteArray &utf8, OutgoingMime::Transfer transfer)
{
    bool ascii = true;
    bool longLine = false;
    qsizetype nonAscii = 0;
    qsizetype lineLength = 0;
    for (char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            lineLength = 0;
            continue;
        }
        if (++lineLength > 998)
            longLine = true;
        if (c >= 0x80) {
            ascii = false;
            ++nonAscii;
        } else if (c == 0) {
            ascii = false;
        }
    }
    if (!longLine && ascii)
        return GMIME_CONTENT_ENCODING_7BIT;
    if (!longLine && transfer == OutgoingMime::Transfer::eightBit && !utf8.contains('\0'))
        return GMIME_CONTENT_ENCODING_8BIT;
    // Mostly Cyrillic text is shorter in base64; mostly Latin text stays readable as QP.
    return nonAscii * 6 > utf8.size() ? GMIME_CONTENT_ENCODING_BASE64 : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
}

GMimeDataWrapper *wrapperFor(const QByteArray &bytes)
{
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
    GMimeDataWrapper *wrapper = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
    g_object_unref(stream);
    return wrapper;
}

// RFC 2231 parameters in UTF-8 (GMime would otherwise pick a legacy charset for Cyrillic).
void setUtf8Parameter(GMimeParamList *list, const char *name)
{
    if (GMimeParam *p = g_mime_param_list_get_parameter(list, name))
        g_mime_param_set_charset(p, "UTF-8");
}

} // namespace

InvalidAddressError::InvalidAddressError(const QString &address)
    : VelmoError(QStringLiteral("Адрес «%1» записан с ошибкой").arg(singleLine(address).left(200)),
                 QStringLiteral("address refused for a header or envelope"))
{
}

AttachmentReadError::AttachmentReadError(const QString &fileName, const QString &detail)
    : VelmoError(QStringLiteral("Не удалось прочитать вложение «%1»").arg(singleLine(fileName)), detail)
{
}

bool OutgoingMime::isSafeAddress(const QString &address)
{
    // One "@" with text on both sides; nothing that ends an address, a header line or a command.
    static const QRegularExpression shape(QStringLiteral("^[^\\s<>,;:\"()\\[\\]\\\\@]+@[^\\s<>,;:\"()\\[\\]\\\\@]+$"));
    if (address.size() > 320 || !shape.match(address).hasMatch())
        return false;
    for (QChar c : address) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format || c.isSpace())
            return false;
    }
    return true;
}

OutgoingMime OutgoingMime::build(const OutgoingMessage &message, qint64 nowMs)
{
    OutgoingMime mime;
    mime._from = message.account.sender();
    mime._to = message.to;
    mime._cc = message.cc;
    mime._bcc = message.bcc;
    if (!isSafeAddress(mime._from.email()))
        throw InvalidAddressError(mime._from.email());
    for (const auto *list : {&mime._to, &mime._cc, &mime._bcc}) {
        for (const MailContact &c : *list) {
            if (!isSafeAddress(c.email()))
                throw InvalidAddressError(c.email());
        }
    }
    if (mime._to.isEmpty() && mime._cc.isEmpty() && mime._bcc.isEmpty())
        throw FormatError(QStringLiteral("message without recipients"));
    mime._subject = singleLine(message.subject);
    mime._text = crlfText(message.text);
    mime._dateMs = nowMs;

    if (message.original && message.original->summary.messageId) {
        const QString id = oneSpaced(*message.original->summary.messageId);
        if (!id.isEmpty()) {
            mime._inReplyTo = id;
            QString refs = oneSpaced(message.original->summary.signalHeaders.value(QStringLiteral("references")));
            mime._references = oneSpaced(refs.isEmpty() ? id : refs + QLatin1Char(' ') + id);
        }
    }

    for (const OutgoingAttachment &a : message.attachments) {
        QFile file(a.path);
        if (!file.open(QIODevice::ReadOnly))
            throw AttachmentReadError(a.fileName, file.errorString());
        Attachment part;
        part.bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw AttachmentReadError(a.fileName, file.errorString());
        part.fileName = singleLine(a.fileName).trimmed();
        if (part.fileName.isEmpty())
            part.fileName = QStringLiteral("attachment");
        std::tie(part.type, part.subtype) = mediaType(a.mediaType);
        mime._attachments.append(std::move(part));
    }

    ensureGMime();
    const QString domain = mime._from.email().section(QLatin1Char('@'), -1);
    char *id = g_mime_utils_generate_message_id(domain.toUtf8().constData());
    mime._messageId = QLatin1Char('<') + QString::fromUtf8(id) + QLatin1Char('>');
    g_free(id);
    return mime;
}

QStringList OutgoingMime::recipients() const
{
    QStringList out;
    for (const auto *list : {&_to, &_cc, &_bcc}) {
        for (const MailContact &c : *list)
            out.append(c.email());
    }
    return out;
}

QByteArray OutgoingMime::render(Transfer transfer, bool withBcc) const
{
    ensureGMime();
    GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    GMimeObject *root = GMIME_OBJECT(message.get());

    addAll(message.get(), GMIME_ADDRESS_TYPE_FROM, {_from});
    addAll(message.get(), GMIME_ADDRESS_TYPE_TO, _to);
    addAll(message.get(), GMIME_ADDRESS_TYPE_CC, _cc);
    if (withBcc)
        addAll(message.get(), GMIME_ADDRESS_TYPE_BCC, _bcc);
    g_mime_message_set_subject(message.get(), _subject.toUtf8().constData(), "utf-8");
    GDateTime *date = g_date_time_new_from_unix_local(_dateMs / 1000);
    g_mime_message_set_date(message.get(), date);
    g_date_time_unref(date);
    g_mime_message_set_message_id(message.get(), _messageId.mid(1, _messageId.size() - 2).toUtf8().constData());
    if (_inReplyTo)
        g_mime_object_set_header(root, "In-Reply-To", _inReplyTo->toUtf8().constData(), nullptr);
    if (_references)
        g_mime_object_set_header(root, "References", _references->toUtf8().constData(), nullptr);

    const QByteArray text = _text.toUtf8();
    GPtr<GMimeTextPart> textPart(g_mime_text_part_new_with_subtype("plain"));
    g_mime_text_part_set_text(textPart.get(), text.constData());
    g_mime_text_part_set_charset(textPart.get(), "utf-8");
    g_mime_part_set_content_encoding(GMIME_PART(textPart.get()), textEncoding(text, transfer));

    if (_attachments.isEmpty()) {
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(textPart.get()));
    } else {
        GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        if (transfer == Transfer::eightBit)
            g_mime_object_set_header(GMIME_OBJECT(mixed.get()), "Content-Transfer-Encoding", "8bit", nullptr);
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(textPart.get()));
        for (const Attachment &a : _attachments) {
            GPtr<GMimePart> part(g_mime_part_new_with_type(a.type.constData(), a.subtype.constData()));
            const QByteArray name = a.fileName.toUtf8();
            g_mime_part_set_filename(part.get(), name.constData());
            GMimeContentType *type = g_mime_object_get_content_type(GMIME_OBJECT(part.get()));
            GMimeContentDisposition *disposition = g_mime_object_get_content_disposition(GMIME_OBJECT(part.get()));
            setUtf8Parameter(g_mime_content_type_get_parameters(type), "name");
            setUtf8Parameter(g_mime_content_disposition_get_parameters(disposition), "filename");
            // Setting a parameter again writes the headers anew, now with the UTF-8 charset.
            g_mime_content_type_set_parameter(type, "name", name.constData());
            g_mime_content_disposition_set_parameter(disposition, "filename", name.constData());
            GMimeDataWrapper *wrapper = wrapperFor(a.bytes);
            g_mime_part_set_content(part.get(), wrapper);
            g_object_unref(wrapper);
            g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
            g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
        }
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    }

    GMimeFormatOptions *options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    GPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(root, options, stream.get());
    g_mime_format_options_free(options);
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    return QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
}

} // namespace velmo
