// GLib headers come before Qt's (see QT_NO_KEYWORDS).
#include <gmime/gmime.h>

#include "quillbase/mime/mime_writer.h"

#include "quillbase/mime/gmime_setup.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

#include <fcntl.h>

#include <algorithm>

namespace velmo {

namespace {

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

// Message ids as stored headers hold them, read leniently: every "<…>" token of printable ASCII,
// whatever stands between them (commas, bare words, folding).
QStringList messageIds(const QString &text)
{
    static const QRegularExpression token(QStringLiteral("<[\\x21-\\x3b\\x3d\\x3f-\\x7e]{1,900}>"));
    QStringList out;
    auto it = token.globalMatch(text);
    while (it.hasNext())
        out.append(it.next().captured());
    return out;
}

// The original's own Message-ID: its first "<…>" token, or the bare id in brackets.
std::optional<QString> ownMessageId(const std::optional<QString> &stored)
{
    if (!stored)
        return std::nullopt;
    const QStringList ids = messageIds(*stored);
    if (!ids.isEmpty())
        return ids.first();
    static const QRegularExpression bare(QStringLiteral("^[\\x21-\\x3b\\x3d\\x3f-\\x7e]{1,900}$"));
    const QString trimmed = stored->trimmed();
    if (bare.match(trimmed).hasMatch())
        return QLatin1Char('<') + trimmed + QLatin1Char('>');
    return std::nullopt;
}

// Decoders read "=?charset?encoding?text?=" wherever it stands (in quotes and parameters too), so
// typed text holding "=?" is never written as it is.
bool looksEncoded(const QString &text)
{
    return text.contains(QLatin1String("=?"));
}

// Tokens joined by blanks, with a fold before a token that would take the line past 76
// characters; `used` is what the line holds before the first token.
QByteArray folded(const QByteArrayList &tokens, qsizetype used)
{
    QByteArray out;
    qsizetype line = used;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QByteArray &t = tokens[i];
        if (i > 0 && line + 1 + t.size() > 76) {
            out += "\n ";
            line = 1;
        } else if (i > 0) {
            out += ' ';
            ++line;
        }
        out += t;
        line += t.size();
    }
    return out;
}

// RFC 2047 words in UTF-8 and base64 of at most 36 bytes (60 characters each), never splitting a
// character. Blanks between them are not part of the text. Each word but the last holds a multiple
// of 3 bytes where the characters allow it: its base64 then needs no padding, and decoders that
// join adjacent words before decoding them (GMime does) read past the first.
QByteArrayList encodedWords(const QString &text)
{
    QByteArrayList words;
    QByteArray chunk;
    qsizetype aligned = 0; // the chunk's longest prefix of whole characters and 3n bytes
    const auto flush = [&](qsizetype length) {
        if (length > 0)
            words.append("=?UTF-8?B?" + chunk.left(length).toBase64() + "?=");
        chunk.remove(0, length);
        aligned = chunk.size() % 3 == 0 ? chunk.size() : 0;
    };
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray bytes = text.mid(i, length).toUtf8();
        if (chunk.size() + bytes.size() > 36)
            flush(aligned > 0 ? aligned : chunk.size());
        chunk += bytes;
        if (chunk.size() % 3 == 0)
            aligned = chunk.size();
        i += length;
    }
    flush(chunk.size());
    return words;
}

// Our own folded value in place of what GMime would write for a header it already has.
void setRawHeader(GMimeObject *object, const char *name, const QByteArray &value)
{
    GMimeHeader *header = g_mime_header_list_get_header(g_mime_object_get_header_list(object), name);
    if (header)
        g_mime_header_set_raw_value(header, QByteArray(' ' + value + '\n').constData());
}

// An RFC 2231 parameter in UTF-8, percent-encoded and split into continuations of at most 60
// characters, between characters only: a reader that decodes each piece on its own (many do) still
// gets whole characters. Never read as an encoded word.
QByteArrayList rfc2231Parameter(const QByteArray &name, const QString &value)
{
    static const QByteArray attributeChars = QByteArrayLiteral("!#$&+-.^_`|~");
    QByteArrayList atoms; // one per character
    for (qsizetype i = 0; i < value.size();) {
        const qsizetype length = value.at(i).isHighSurrogate() && i + 1 < value.size() ? 2 : 1;
        QByteArray atom;
        for (char ch : value.mid(i, length).toUtf8()) {
            const auto c = static_cast<unsigned char>(ch);
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                || attributeChars.contains(ch))
                atom += ch;
            else
                atom += '%' + QByteArray(1, ch).toHex().toUpper();
        }
        atoms.append(atom);
        i += length;
    }
    QByteArrayList pieces{QByteArrayLiteral("UTF-8''")};
    for (const QByteArray &atom : atoms) {
        if (pieces.last().size() + atom.size() > 60 && !pieces.last().endsWith("''"))
            pieces.append(QByteArray());
        pieces.last() += atom;
    }
    if (pieces.size() == 1)
        return {name + "*=" + pieces.first()};
    QByteArrayList out;
    for (qsizetype i = 0; i < pieces.size(); ++i)
        out.append(name + '*' + QByteArray::number(i) + "*=" + pieces[i]);
    return out;
}

// The name as RFC 2047 words in a quoted string, for readers that know no RFC 2231.
QByteArray encodedWordParameter(const QByteArray &name, const QString &value)
{
    return name + "=\"" + folded(encodedWords(value), 1 + name.size() + 2) + '"';
}

bool isAscii(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// A structured value with its parameters, one per line.
QByteArray withParameters(const QByteArray &value, const QByteArrayList &parameters)
{
    QByteArray out = value;
    for (const QByteArray &p : parameters)
        out += ";\n " + p;
    return out;
}

QString crlfText(QString text)
{
    // Pasted binary text: a NUL means nothing to a reader, and many receivers stop reading there.
    text.remove(QChar(0));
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
        // A multipart body needs a boundary and parts of its own: a file of that type is opaque.
        if (isToken(type) && isToken(subtype) && type != QLatin1String("multipart"))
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

// A file's content read while the message is written: a large attachment is never held whole.
GMimeDataWrapper *fileWrapper(const QString &path, const QString &fileName)
{
    GError *error = nullptr;
    GMimeStream *stream = g_mime_stream_fs_open(QFile::encodeName(path).constData(), O_RDONLY, 0, &error);
    if (!stream) {
        const QString detail = error ? QString::fromUtf8(error->message) : QString();
        g_clear_error(&error);
        throw AttachmentReadError(fileName, detail);
    }
    GMimeDataWrapper *wrapper = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
    g_object_unref(stream);
    return wrapper;
}

QByteArray readFile(const QString &path, const QString &fileName)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AttachmentReadError(fileName, file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw AttachmentReadError(fileName, file.errorString());
    return bytes;
}

// A header of addresses written by us when a name holds "=?" (GMime would write it raw or quoted,
// and receivers decode both): such names become encoded words, the other addresses are written
// as GMime writes them.
void writeAddressesEncoded(GMimeObject *root, const char *header, const QList<MailContact> &contacts)
{
    const auto suspect = [](const MailContact &c) { return c.name() && looksEncoded(singleLine(*c.name())); };
    if (std::none_of(contacts.begin(), contacts.end(), suspect))
        return;
    const auto formatted = [](InternetAddress *address) {
        char *text = internet_address_to_string(address, nullptr, TRUE);
        const QByteArray out(text);
        g_free(text);
        g_object_unref(address);
        return out;
    };
    QByteArrayList items;
    for (const MailContact &c : contacts) {
        if (!suspect(c)) {
            items.append(formatted(mailbox(c)));
            continue;
        }
        QByteArrayList tokens = encodedWords(singleLine(*c.name()).trimmed());
        tokens.append('<' + formatted(MailContact(c.email()).toMailAddress()) + '>');
        items.append(folded(tokens, 1));
    }
    setRawHeader(root, header, items.join(",\n\t"));
}

// The encoding of a message/* attachment sent as it is: 7bit, 8bit when allowed, or
// GMIME_CONTENT_ENCODING_DEFAULT when its bytes cannot travel unencoded (NUL, a bare CR, a line
// above 998 bytes, 8-bit bytes where 8-bit is not allowed).
GMimeContentEncoding messageEncoding(const QByteArray &bytes, bool eightBitAllowed)
{
    bool eightBit = false;
    qsizetype line = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes.at(i));
        if (c == '\n') {
            line = 0;
            continue;
        }
        if (c == '\r') {
            if (i + 1 < bytes.size() && bytes.at(i + 1) == '\n')
                continue;
            return GMIME_CONTENT_ENCODING_DEFAULT;
        }
        if (c == 0 || ++line > 998)
            return GMIME_CONTENT_ENCODING_DEFAULT;
        if (c >= 0x80)
            eightBit = true;
    }
    if (!eightBit)
        return GMIME_CONTENT_ENCODING_7BIT;
    return eightBitAllowed ? GMIME_CONTENT_ENCODING_8BIT : GMIME_CONTENT_ENCODING_DEFAULT;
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

OutgoingMime OutgoingMime::build(const MimeDraft &draft, qint64 nowMs)
{
    OutgoingMime mime;
    mime._from = draft.from;
    mime._to = draft.to;
    mime._cc = draft.cc;
    mime._bcc = draft.bcc;
    if (!isSendableAddress(mime._from.email()))
        throw InvalidAddressError(mime._from.email());
    for (const auto *list : {&mime._to, &mime._cc, &mime._bcc}) {
        for (const MailContact &c : *list) {
            if (!isSendableAddress(c.email()))
                throw InvalidAddressError(c.email());
        }
    }
    if (mime._to.isEmpty() && mime._cc.isEmpty() && mime._bcc.isEmpty())
        throw FormatError(QStringLiteral("message without recipients"));
    mime._subject = singleLine(draft.subject);
    mime._text = crlfText(draft.text);
    mime._dateMs = nowMs;

    if (const std::optional<QString> id = ownMessageId(draft.originalMessageId)) {
        mime._inReplyTo = *id;
        for (const QString &ref : messageIds(draft.originalReferences)) {
            if (ref != *id && !mime._references.contains(ref))
                mime._references.append(ref);
        }
        // The thread's last link: receivers that read only the end still find the original.
        mime._references.append(*id);
    }

    for (const MimeDraft::Attachment &a : draft.attachments) {
        // Read when the message is written; a file that cannot be opened now fails the build.
        QFile file(a.path);
        if (!file.open(QIODevice::ReadOnly))
            throw AttachmentReadError(a.fileName, file.errorString());
        Attachment part;
        part.path = a.path;
        part.fileName = singleLine(a.fileName).trimmed();
        if (part.fileName.isEmpty())
            part.fileName = QStringLiteral("attachment");
        std::tie(part.type, part.subtype) = mediaType(a.mediaType);
        mime._attachments.append(std::move(part));
    }

    mime::ensureGMime();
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

void OutgoingMime::_write(GMimeStream *stream, Transfer transfer, bool withBcc) const
{
    mime::ensureGMime();
    GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    GMimeObject *root = GMIME_OBJECT(message.get());

    addAll(message.get(), GMIME_ADDRESS_TYPE_FROM, {_from});
    addAll(message.get(), GMIME_ADDRESS_TYPE_TO, _to);
    addAll(message.get(), GMIME_ADDRESS_TYPE_CC, _cc);
    if (withBcc)
        addAll(message.get(), GMIME_ADDRESS_TYPE_BCC, _bcc);
    g_mime_message_set_subject(message.get(), _subject.toUtf8().constData(), "utf-8");
    if (looksEncoded(_subject))
        setRawHeader(root, "Subject", folded(encodedWords(_subject), qsizetype(sizeof("Subject: ")) - 1));
    writeAddressesEncoded(root, "From", {_from});
    writeAddressesEncoded(root, "To", _to);
    writeAddressesEncoded(root, "Cc", _cc);
    if (withBcc)
        writeAddressesEncoded(root, "Bcc", _bcc);
    GDateTime *date = g_date_time_new_from_unix_local(_dateMs / 1000);
    g_mime_message_set_date(message.get(), date);
    g_date_time_unref(date);
    g_mime_message_set_message_id(message.get(), _messageId.mid(1, _messageId.size() - 2).toUtf8().constData());
    // Written as they are: GMime's reading of an id list stops at the first token it does not know.
    if (_inReplyTo) {
        g_mime_object_set_header(root, "In-Reply-To", _inReplyTo->toLatin1().constData(), nullptr);
        setRawHeader(root, "In-Reply-To", _inReplyTo->toLatin1());
    }
    if (!_references.isEmpty()) {
        QByteArrayList ids;
        for (const QString &id : _references)
            ids.append(id.toLatin1());
        g_mime_object_set_header(root, "References", ids.join(' ').constData(), nullptr);
        setRawHeader(root, "References", folded(ids, qsizetype(sizeof("References: ")) - 1));
    }

    // The text with its length: a C string would end at the first NUL.
    const QByteArray text = _text.toUtf8();
    GPtr<GMimeTextPart> textPart(g_mime_text_part_new_with_subtype("plain"));
    GMimeDataWrapper *textContent = wrapperFor(text);
    g_mime_part_set_content(GMIME_PART(textPart.get()), textContent);
    g_object_unref(textContent);
    g_mime_text_part_set_charset(textPart.get(), "utf-8");
    g_mime_part_set_content_encoding(GMIME_PART(textPart.get()), textEncoding(text, transfer));

    if (_attachments.isEmpty()) {
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(textPart.get()));
    } else {
        GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        // Fixed by the message, not random: every rendering of one transfer is the same bytes,
        // so the Sent copy is what went out.
        const QByteArray boundary =
            "=_" + QCryptographicHash::hash(_messageId.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
        g_mime_multipart_set_boundary(mixed.get(), boundary.constData());
        if (transfer == Transfer::eightBit)
            g_mime_object_set_header(GMIME_OBJECT(mixed.get()), "Content-Transfer-Encoding", "8bit", nullptr);
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(textPart.get()));
        for (const Attachment &a : _attachments) {
            QByteArray type = a.type, subtype = a.subtype;
            GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_BASE64;
            QByteArray bytes; // a message/* file only: it is looked at before it is written
            if (type == "message") {
                bytes = readFile(a.path, a.fileName);
                // Never base64 (RFC 2046; receivers read the base64 text as the message). When
                // its lines cannot travel as they are, the receiver gets the file as a file.
                const bool eightBit =
                    transfer == Transfer::eightBit && subtype != "partial" && subtype != "external-body";
                encoding = messageEncoding(bytes, eightBit);
                if (encoding == GMIME_CONTENT_ENCODING_DEFAULT) {
                    type = QByteArrayLiteral("application");
                    subtype = QByteArrayLiteral("octet-stream");
                    encoding = GMIME_CONTENT_ENCODING_BASE64;
                }
            }
            GPtr<GMimePart> part(g_mime_part_new_with_type(type.constData(), subtype.constData()));
            GMimeObject *object = GMIME_OBJECT(part.get());
            const QByteArray name = a.fileName.toUtf8();
            g_mime_part_set_filename(part.get(), name.constData());
            if (!isAscii(a.fileName) || looksEncoded(a.fileName)) {
                // GMime splits RFC 2231 values inside a character, and writes an ASCII name as a
                // quoted string, which receivers would decode: these names are written by us.
                setRawHeader(object, "Content-Type",
                             withParameters(type + '/' + subtype, {encodedWordParameter("name", a.fileName)}));
                setRawHeader(object, "Content-Disposition",
                             withParameters("attachment", rfc2231Parameter("filename", a.fileName)));
            }
            GMimeDataWrapper *wrapper = bytes.isNull() ? fileWrapper(a.path, a.fileName) : wrapperFor(bytes);
            g_mime_part_set_content(part.get(), wrapper);
            g_object_unref(wrapper);
            g_mime_part_set_content_encoding(part.get(), encoding);
            g_mime_multipart_add(mixed.get(), object);
        }
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    }

    GMimeFormatOptions *options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    const gint64 written = g_mime_object_write_to_stream(root, options, stream);
    g_mime_format_options_free(options);
    if (written < 0) {
        QStringList names;
        for (const Attachment &a : _attachments)
            names << a.fileName;
        throw AttachmentReadError(names.join(QStringLiteral(", ")), QStringLiteral("writing the message failed"));
    }
}

QByteArray OutgoingMime::render(Transfer transfer, bool withBcc) const
{
    // Held in GMime's buffer while it is copied: no size to find first.
    return renderHeld(transfer, withBcc, 0).mid(0, -1);
}

RenderedMime OutgoingMime::renderHeld(Transfer transfer, bool withBcc, qint64 size) const
{
    mime::ensureGMime();
    if (size < 0)
        size = renderedSize(transfer, withBcc);
    GMimeStream *stream = nullptr;
    if (size > 0 && size < qint64(G_MAXUINT)) {
        stream = g_mime_stream_mem_new_with_byte_array(g_byte_array_sized_new(guint(size)));
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), TRUE);
    } else {
        stream = g_mime_stream_mem_new();
    }
    std::shared_ptr<const void> owner(stream, [](const void *p) { g_object_unref(const_cast<void *>(p)); });
    _write(stream, transfer, withBcc);
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    RenderedMime out;
    out._owner = std::move(owner);
    out._data = reinterpret_cast<const char *>(bytes->data);
    out._size = qint64(bytes->len);
    return out;
}

qint64 OutgoingMime::renderedSize(Transfer transfer, bool withBcc) const
{
    mime::ensureGMime();
    GPtr<GMimeStream> stream(g_mime_stream_null_new());
    _write(stream.get(), transfer, withBcc);
    return qint64(GMIME_STREAM_NULL(stream.get())->written);
}

QByteArray RenderedMime::mid(qint64 offset, qint64 length) const
{
    if (offset < 0 || offset >= _size)
        return {};
    const qint64 n = length < 0 ? _size - offset : std::min(length, _size - offset);
    return QByteArray(_data + offset, qsizetype(n));
}

} // namespace velmo
