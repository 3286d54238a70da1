// GLib headers come before Qt's (see QT_NO_KEYWORDS).
#include <gmime/gmime.h>

#include "quillbase/mime/mime_writer.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

using namespace velmo;

namespace {

// Builds a contact from UTF-8 literals; a null name gives std::nullopt rather than an empty
// string, so the contact carries no display name at all, which the Cc check in
// headersAreAsciiAndDecodeBack relies on when it expects nothing before the angle bracket.
MailContact contact(const char *email, const char *name = nullptr)
{
    return MailContact(QString::fromUtf8(email), name ? std::optional(QString::fromUtf8(name)) : std::nullopt);
}

// Shared fixture for the tests: non-ASCII names and subject force header encoding, the Bcc entry
// exercises hiding, and the body uses bare LF line ends plus a line starting with "." and a lone
// "." line, which singlePartText expects to come back with CRLF ends and no dot stuffing.
MimeDraft draft()
{
    MimeDraft m;
    m.from = contact("alice@velmo.test", "Алиса Смирнова");
    m.to = {contact("bob@example.org", "Боб Иванов")};
    m.cc = {contact("carol@example.org")};
    m.bcc = {contact("hidden@example.org", "Тайный")};
    m.subject = QStringLiteral("Отчёт за март");
    m.text = QStringLiteral("Привет!\n.начало строки\n.\nКонец");
    return m;
}

// Header block and body of rendered bytes.
QByteArray headerBlock(const QByteArray &raw)
{
    // Keeps everything up to and including the CRLF that ends the last header line, dropping the
    // blank separator line. Example: "A: 1\r\n\r\nbody" gives indexOf 4, so left(6) returns "A:
    // 1\r\n". Without a blank line indexOf is -1 and only the first byte is kept.
    return raw.left(raw.indexOf("\r\n\r\n") + 2);
}

// Parses rendered bytes with GMime and owns the resulting message for the scope of a test; message
// stays null if parsing fails, which singlePartText checks before going on.
struct Parsed {
    GMimeMessage *message = nullptr;
    explicit Parsed(const QByteArray &raw)
    {
        GMimeStream *stream = g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size()));
        GMimeParser *parser = g_mime_parser_new_with_stream(stream);
        message = g_mime_parser_construct_message(parser, nullptr);
        // Parser and stream are released as soon as the message is built; the message is the only
        // GMime object this struct keeps and unreferences in its destructor.
        g_object_unref(parser);
        g_object_unref(stream);
    }
    ~Parsed()
    {
        if (message)
            g_object_unref(message);
    }
    // An absent header yields an empty QString, so tests can compare a header that must be missing
    // (In-Reply-To without an original id, Reply-To) against an empty expected value.
    QString header(const char *name) const
    {
        const char *v = g_mime_object_get_header(GMIME_OBJECT(message), name);
        return v ? QString::fromUtf8(v) : QString();
    }
    QStringList addresses(GMimeAddressType type) const
    {
        QStringList out;
        InternetAddressList *list = g_mime_message_get_addresses(message, type);
        for (int i = 0; i < internet_address_list_length(list); ++i) {
            InternetAddress *a = internet_address_list_get_address(list, i);
            const char *name = internet_address_get_name(a);
            out.append(QStringLiteral("%1 <%2>").arg(
                name ? QString::fromUtf8(name) : QString(),
                QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)))));
        }
        return out;
    }
};

// Writes the part's content through its data wrapper into a memory stream, giving the content
// after its transfer encoding is undone, so it can be compared with the attachment file's original
// bytes.
QByteArray partContent(GMimePart *part)
{
    GMimeDataWrapper *wrapper = g_mime_part_get_content(part);
    GMimeStream *out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(wrapper, out);
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    // The byte array belongs to the memory stream, so its data is copied into the QByteArray
    // before the stream is unreferenced.
    QByteArray result(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
    g_object_unref(out);
    return result;
}

QString encodingOf(GMimeObject *part)
{
    const char *v = g_mime_object_get_header(part, "Content-Transfer-Encoding");
    // Lower-casing makes the comparison case-insensitive; a missing header gives an empty string,
    // which attachmentPart expects for the multipart root in 7-bit mode.
    return v ? QString::fromLatin1(v).toLower() : QString();
}

// The type's "type/subtype"; GMime hands over a string of its own to free.
QString mimeTypeOf(GMimeContentType *type)
{
    char *v = g_mime_content_type_get_mime_type(type);
    const QString result = QString::fromUtf8(v);
    g_free(v);
    return result;
}

} // namespace

class TestMimeWriter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // GMime is initialised once before any test, since Parsed and every g_mime helper above depend
    // on it.
    void initTestCase() { g_mime_init(); }
    void singlePartText_data();
    void singlePartText();
    void headersAreAsciiAndDecodeBack();
    void bccOnlyInSentCopy();
    void attachmentPart_data();
    void attachmentPart();
    void replyHeaders_data();
    void replyHeaders();
    void nothingInjectsAHeader();
    void unsafeAddressesRefused_data();
    void unsafeAddressesRefused();
    void unreadableAttachment();
    void fileNamesSplitBetweenCharacters_data();
    void fileNamesSplitBetweenCharacters();
    void sizeIsKnownWithoutKeepingTheMessage();
    void longLinesNeverRaw();
};

// With 8BITMIME the UTF-8 body goes out as 8bit; limited to 7-bit it is expected as base64 rather
// than quoted-printable.
void TestMimeWriter::singlePartText_data()
{
    QTest::addColumn<bool>("eightBit");
    QTest::addColumn<QString>("encoding");
    QTest::newRow("8BITMIME") << true << QStringLiteral("8bit");
    QTest::newRow("7-bit only") << false << QStringLiteral("base64");
}

void TestMimeWriter::singlePartText()
{
    QFETCH(bool, eightBit);
    QFETCH(QString, encoding);
    // The build timestamp is in milliseconds; headersAreAsciiAndDecodeBack expects the Date header
    // to decode to 1'700'000'000 seconds from the same value.
    const OutgoingMime mime = OutgoingMime::build(draft(), 1'700'000'000'000);
    const QByteArray raw = mime.render(eightBit ? OutgoingMime::Transfer::eightBit : OutgoingMime::Transfer::sevenBit);
    Parsed parsed(raw);
    QVERIFY(parsed.message);
    GMimeObject *body = g_mime_message_get_mime_part(parsed.message);
    QVERIFY(GMIME_IS_TEXT_PART(body));
    GMimeContentType *type = g_mime_object_get_content_type(body);
    QCOMPARE(mimeTypeOf(type), QStringLiteral("text/plain"));
    QCOMPARE(QString::fromUtf8(g_mime_content_type_get_parameter(type, "charset")).toLower(), QStringLiteral("utf-8"));
    QCOMPARE(encodingOf(body), encoding);
    char *text = g_mime_text_part_get_text(GMIME_TEXT_PART(body));
    // Each LF of the draft becomes CRLF and a final CRLF is appended; lines beginning with "." are
    // read back unchanged.
    QCOMPARE(QString::fromUtf8(text), QStringLiteral("Привет!\r\n.начало строки\r\n.\r\nКонец\r\n"));
    g_free(text);
    if (!eightBit) {
        // In 7-bit mode every byte of the whole message, headers and body, must be below 0x80; in
        // 8-bit mode the raw UTF-8 body lines must appear verbatim, so no dot stuffing or
        // re-encoding happened.
        for (char c : raw)
            QVERIFY2(static_cast<unsigned char>(c) < 0x80, "7-bit message carries an 8-bit byte");
    } else {
        QVERIFY(raw.contains(QStringLiteral("\r\n.начало строки\r\n.\r\n").toUtf8()));
    }
    // Line ends are CRLF throughout.
    QVERIFY(!QByteArray(raw).replace("\r\n", "").contains('\n'));
}

// Every header byte must be ASCII although the subject and names are Cyrillic, so they must have
// been encoded; parsing them back must restore the original text.
void TestMimeWriter::headersAreAsciiAndDecodeBack()
{
    const OutgoingMime mime = OutgoingMime::build(draft(), 1'700'000'000'000);
    const QByteArray raw = mime.render(OutgoingMime::Transfer::eightBit);
    for (char c : headerBlock(raw))
        QVERIFY2(static_cast<unsigned char>(c) < 0x80, "raw 8-bit byte in a header");
    Parsed parsed(raw);
    QCOMPARE(QString::fromUtf8(g_mime_message_get_subject(parsed.message)), QStringLiteral("Отчёт за март"));
    QCOMPARE(parsed.addresses(GMIME_ADDRESS_TYPE_FROM),
             QStringList{QStringLiteral("Алиса Смирнова <alice@velmo.test>")});
    QCOMPARE(parsed.addresses(GMIME_ADDRESS_TYPE_TO), QStringList{QStringLiteral("Боб Иванов <bob@example.org>")});
    QCOMPARE(parsed.addresses(GMIME_ADDRESS_TYPE_CC), QStringList{QStringLiteral(" <carol@example.org>")});
    QCOMPARE(QString::fromUtf8(g_mime_message_get_message_id(parsed.message)),
             mime.messageId().mid(1, mime.messageId().size() - 2));
    // The id's domain matches the domain of the From address in the fixture.
    QVERIFY(mime.messageId().endsWith(QLatin1String("@velmo.test>")));
    GDateTime *date = g_mime_message_get_date(parsed.message);
    QVERIFY(date);
    QCOMPARE(qint64(g_date_time_to_unix(date)), qint64(1'700'000'000));
    QCOMPARE(parsed.header("MIME-Version"), QStringLiteral("1.0"));
}

void TestMimeWriter::bccOnlyInSentCopy()
{
    MimeDraft m = draft();
    // A name written by us, not by GMime, stays out of the transmitted message all the same.
    m.bcc.append(contact("boss@example.org", "=?utf-8?q?Boss?="));
    const OutgoingMime mime = OutgoingMime::build(m, 1'700'000'000'000);
    // recipients() lists every envelope address, Bcc included, in the order To, Cc, Bcc, each
    // group in draft order.
    QCOMPARE(mime.recipients(),
             (QStringList{QStringLiteral("bob@example.org"), QStringLiteral("carol@example.org"),
                          QStringLiteral("hidden@example.org"), QStringLiteral("boss@example.org")}));
    const QByteArray sent = mime.render(OutgoingMime::Transfer::eightBit);
    QVERIFY(!sent.contains("hidden@example.org"));
    QVERIFY(!sent.contains("boss@example.org"));
    QVERIFY(!headerBlock(sent).toLower().contains("\nbcc:"));
    // The sent copy is rendered with the Bcc header; the second Bcc name comes back literally
    // rather than decoded to "Boss", so the writer encoded that text instead of writing it as a
    // raw encoded word.
    const QByteArray copy = mime.render(OutgoingMime::Transfer::sevenBit, /*withBcc*/ true);
    Parsed parsed(copy);
    QCOMPARE(parsed.addresses(GMIME_ADDRESS_TYPE_BCC),
             (QStringList{QStringLiteral("Тайный <hidden@example.org>"),
                          QStringLiteral("=?utf-8?q?Boss?= <boss@example.org>")}));
    // Both renderings are one message.
    QCOMPARE(Parsed(sent).header("Message-Id"), parsed.header("Message-Id"));
}

// Rows cover a plain type, a mixed-case type with parameters that must be lower-cased and lose its
// parameters, and a type holding CRLF that must be replaced by application/octet-stream.
void TestMimeWriter::attachmentPart_data()
{
    QTest::addColumn<bool>("eightBit");
    QTest::addColumn<QString>("mediaType");
    QTest::addColumn<QString>("expectedType");
    QTest::newRow("8bit pdf") << true << QStringLiteral("application/pdf") << QStringLiteral("application/pdf");
    QTest::newRow("7bit with params") << false << QStringLiteral("Image/PNG; x=1") << QStringLiteral("image/png");
    QTest::newRow("broken type") << true << QStringLiteral("text\r\nBcc: x@y")
                                 << QStringLiteral("application/octet-stream");
}

void TestMimeWriter::attachmentPart()
{
    QFETCH(bool, eightBit);
    QFETCH(QString, mediaType);
    QFETCH(QString, expectedType);
    QTemporaryDir dir;
    QByteArray bytes;
    // Since 7 is odd, i * 7 % 256 runs through all 256 byte values (for example i = 37 gives 259 %
    // 256 = 3), so the base64 round trip covers every octet.
    for (int i = 0; i < 70'000; ++i)
        bytes.append(char(i * 7 % 256));
    QFile file(dir.filePath(QStringLiteral("a.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    MimeDraft m = draft();
    m.attachments = {MimeDraft::Attachment{file.fileName(), QStringLiteral("Отчёт «март» 2024.pdf"), mediaType}};
    const QByteArray raw = OutgoingMime::build(m, 1'700'000'000'000)
                               .render(eightBit ? OutgoingMime::Transfer::eightBit : OutgoingMime::Transfer::sevenBit);
    for (char c : headerBlock(raw))
        QVERIFY(static_cast<unsigned char>(c) < 0x80);
    Parsed parsed(raw);
    GMimeObject *root = g_mime_message_get_mime_part(parsed.message);
    QVERIFY(GMIME_IS_MULTIPART(root));
    QCOMPARE(mimeTypeOf(g_mime_object_get_content_type(root)), QStringLiteral("multipart/mixed"));
    // The multipart root declares 8bit only when 8-bit transfer is allowed; in 7-bit mode it
    // carries no Content-Transfer-Encoding header at all.
    QCOMPARE(encodingOf(root), eightBit ? QStringLiteral("8bit") : QString());
    GMimeMultipart *mixed = GMIME_MULTIPART(root);
    QCOMPARE(g_mime_multipart_get_count(mixed), 2);
    GMimeObject *text = g_mime_multipart_get_part(mixed, 0);
    QVERIFY(GMIME_IS_TEXT_PART(text));
    QCOMPARE(encodingOf(text), eightBit ? QStringLiteral("8bit") : QStringLiteral("base64"));
    GMimeObject *attachment = g_mime_multipart_get_part(mixed, 1);
    // The attachment is base64 in both transfer modes, unlike the text part.
    QCOMPARE(encodingOf(attachment), QStringLiteral("base64"));
    QCOMPARE(QString::fromUtf8(g_mime_part_get_filename(GMIME_PART(attachment))),
             QStringLiteral("Отчёт «март» 2024.pdf"));
    QCOMPARE(mimeTypeOf(g_mime_object_get_content_type(attachment)), expectedType);
    QCOMPARE(partContent(GMIME_PART(attachment)), bytes);
    // The CRLF-injected "Bcc: x@y" from the broken media type must not surface as a header.
    QVERIFY(!headerBlock(raw).contains("Bcc: x@y"));
}

// References is expected to be the stored references with folding normalised, followed by the
// original Message-ID; when the original has no Message-ID neither header appears, even with
// stored references.
void TestMimeWriter::replyHeaders_data()
{
    QTest::addColumn<QString>("messageId");
    QTest::addColumn<QString>("references");
    QTest::addColumn<QString>("inReplyTo");
    QTest::addColumn<QString>("expectedReferences");
    QTest::newRow("two stored references") << "<m@x>"
                                           << "<r1@x> <r2@x>"
                                           << "<m@x>"
                                           << "<r1@x> <r2@x> <m@x>";
    QTest::newRow("no stored references") << "<m@x>" << QString() << "<m@x>"
                                          << "<m@x>";
    QTest::newRow("folded stored references") << "<m@x>"
                                              << " <r1@x>\r\n\t<r2@x> "
                                              << "<m@x>"
                                              << "<r1@x> <r2@x> <m@x>";
    QTest::newRow("original without Message-ID") << QString() << "<r1@x>" << QString() << QString();
}

void TestMimeWriter::replyHeaders()
{
    QFETCH(QString, messageId);
    QFETCH(QString, references);
    QFETCH(QString, inReplyTo);
    QFETCH(QString, expectedReferences);
    MimeDraft m = draft();
    // An empty column leaves originalMessageId at its default, which models an original message
    // without a Message-ID.
    if (!messageId.isEmpty())
        m.originalMessageId = messageId;
    m.originalReferences = references;
    const QByteArray raw = OutgoingMime::build(m, 1'700'000'000'000).render(OutgoingMime::Transfer::eightBit);
    Parsed parsed(raw);
    QCOMPARE(parsed.header("In-Reply-To"), inReplyTo);
    // simplified() collapses folding whitespace, so only the ids and their order are compared.
    QCOMPARE(parsed.header("References").simplified(), expectedReferences);
}

// CR and LF in the subject and display names must not start new header lines; the expected decoded
// values show each CR and LF turned into one space, e.g. "\r\n\r\n" becomes four spaces.
void TestMimeWriter::nothingInjectsAHeader()
{
    MimeDraft m = draft();
    m.subject = QStringLiteral("Счёт\r\nBcc: evil@example.org\r\n\r\nподделка");
    m.to = {contact("bob@example.org", "Bob\r\nX-Evil: 1")};
    m.from = MailContact(m.from.email(), QStringLiteral("Alice\nReply-To: evil@example.org"));
    const QByteArray raw = OutgoingMime::build(m, 1'700'000'000'000).render(OutgoingMime::Transfer::eightBit);
    const QByteArray headers = headerBlock(raw);
    // Each header line is trimmed and lower-cased before checking that none begins with an
    // injected header name.
    for (const QByteArray &line : headers.split('\n')) {
        const QByteArray l = line.trimmed().toLower();
        QVERIFY2(!l.startsWith("bcc:") && !l.startsWith("x-evil:") && !l.startsWith("reply-to:"), line.constData());
    }
    Parsed parsed(raw);
    QCOMPARE(QString::fromUtf8(g_mime_message_get_subject(parsed.message)),
             QStringLiteral("Счёт  Bcc: evil@example.org    подделка"));
    QCOMPARE(parsed.addresses(GMIME_ADDRESS_TYPE_TO), QStringList{QStringLiteral("Bob  X-Evil: 1 <bob@example.org>")});
    QVERIFY(parsed.header("Reply-To").isEmpty());
}

void TestMimeWriter::unsafeAddressesRefused_data()
{
    QTest::addColumn<QString>("address");
    // The NUL row appends QChar(0) to the string, since a plain literal would end at the NUL.
    QTest::addColumn<int>("field"); // 0 to, 1 cc, 2 bcc, 3 the account
    QTest::newRow("CRLF in to") << "bob@example.org\r\nRCPT TO:<x@y>" << 0;
    QTest::newRow("LF in cc") << "bob@example.org\nx" << 1;
    QTest::newRow("angle bracket in bcc") << "bob@example.org>" << 2;
    QTest::newRow("comma adds a recipient") << "bob@example.org,eve@example.org" << 0;
    QTest::newRow("blank") << "bob @example.org" << 0;
    QTest::newRow("no at") << "bob" << 1;
    QTest::newRow("NUL") << QStringLiteral("bob@example.org") + QChar(0) << 2;
    QTest::newRow("account address") << "alice@velmo.test\r\n" << 3;
}

void TestMimeWriter::unsafeAddressesRefused()
{
    QFETCH(QString, address);
    QFETCH(int, field);
    MimeDraft m = draft();
    // A contact with only an address and no display name.
    const MailContact bad(address);
    switch (field) {
    case 0:
        m.to.append(bad);
        break;
    case 1:
        m.cc.append(bad);
        break;
    case 2:
        m.bcc.append(bad);
        break;
    default:
        m.from = MailContact(address, m.from.name());
        break;
    }
    // build itself rejects the address before any rendering; the second call catches the error to
    // check that its message starts with the expected prefix and contains no LF, even for rows
    // whose address holds one.
    QVERIFY_THROWS_EXCEPTION(InvalidAddressError, OutgoingMime::build(m, 0));
    try {
        OutgoingMime::build(m, 0);
    } catch (const InvalidAddressError &e) {
        QVERIFY(e.message().startsWith(QStringLiteral("Адрес «")));
        QVERIFY(!e.message().contains(QLatin1Char('\n')));
    }
}

void TestMimeWriter::unreadableAttachment()
{
    MimeDraft m = draft();
    m.attachments = {MimeDraft::Attachment{QStringLiteral("/nonexistent/velmo/file.pdf"), QStringLiteral("file.pdf"),
                                           QStringLiteral("application/pdf")}};
    // A missing attachment file already fails build, before any rendering.
    QVERIFY_THROWS_EXCEPTION(AttachmentReadError, OutgoingMime::build(m, 0));
    m.attachments.clear();
    m.to.clear();
    m.cc.clear();
    m.bcc.clear();
    // With no recipients left in To, Cc or Bcc, build fails with FormatError.
    QVERIFY_THROWS_EXCEPTION(FormatError, OutgoingMime::build(m, 0));
}

// Long names need several RFC 2231 pieces; emoji take four UTF-8 bytes each, so a piece boundary
// could fall inside one; the short name fits one piece; the last row is ASCII that must come back
// literally rather than be decoded.
void TestMimeWriter::fileNamesSplitBetweenCharacters_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("long Cyrillic") << QStringLiteral(
        "Коммерческое предложение для клиента за второй квартал 2024 года, "
        "окончательная редакция.docx");
    QTest::newRow("emoji and Cyrillic") << QStringLiteral(
        "😀😃😄😁😆😅🤣😂🙂🙃😉😊😇🥰😍🤩😘😗☺😚😙🥲 фото.png");
    QTest::newRow("Latin with accents") << QStringLiteral("Zusammenfassung über die Änderungen für Jürgen und Søren, "
                                                          "März–April.pdf");
    QTest::newRow("short Cyrillic") << QStringLiteral("Отчёт.pdf");
    QTest::newRow("ASCII that looks encoded") << QStringLiteral("=?UTF-8?B?0J/RgNC40LLQtdGC?= invoice.pdf");
}

void TestMimeWriter::fileNamesSplitBetweenCharacters()
{
    // Every RFC 2231 piece decodes to whole characters on its own (readers that decode piece by
    // piece do), and the Content-Type carries the same name as RFC 2047 words for older readers.
    QFETCH(QString, name);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("a.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("data");
    file.close();
    MimeDraft m = draft();
    m.attachments = {MimeDraft::Attachment{file.fileName(), name, QStringLiteral("application/pdf")}};
    const QByteArray raw = OutgoingMime::build(m, 0).render(OutgoingMime::Transfer::eightBit);
    // Finds the attachment part by its disposition line, then backs up to the boundary line before
    // it; mid(2) drops that line's leading CRLF so headerBlock starts at the boundary.
    const qsizetype partStart = raw.indexOf("Content-Disposition: attachment");
    QVERIFY(partStart > 0);
    const QByteArray part = raw.mid(raw.lastIndexOf("\r\n--", partStart));
    const QByteArray headers = headerBlock(part.mid(2));
    for (char c : headers)
        QVERIFY(static_cast<unsigned char>(c) < 0x80);
    for (const QByteArray &line : headers.split('\n'))
        QVERIFY2(line.size() <= 80, line.constData());
    // Unfolding turns CRLF plus space or tab into one space, so a parameter folded over several
    // lines is matched as one.
    const QByteArray unfolded = QByteArray(headers).replace("\r\n ", " ").replace("\r\n\t", " ");

    // Matches either an unnumbered "filename*=" (group 1 empty, counted as piece 0) or a numbered
    // "filename*N*=" piece; the value runs to the next semicolon or line end, and the numbers must
    // run 0, 1, 2 in order.
    static const QRegularExpression piece(QStringLiteral("filename\\*(?:(\\d+)\\*|)=([^;\\r\\n]+)"));
    QByteArray all;
    int pieces = 0;
    auto it = piece.globalMatch(QString::fromLatin1(unfolded));
    while (it.hasNext()) {
        const auto match = it.next();
        QCOMPARE(match.captured(1).isEmpty() ? 0 : match.captured(1).toInt(), pieces);
        QByteArray value = match.captured(2).trimmed().toLatin1();
        if (pieces == 0) {
            // Only the first piece carries the charset and empty language prefix, "UTF-8''", 7
            // characters stripped here.
            QVERIFY(value.startsWith("UTF-8''"));
            value = value.mid(7);
        }
        const QByteArray bytes = QByteArray::fromPercentEncoding(value);
        // A fresh stateless decoder per piece makes a character split across two pieces show up as
        // an error on that piece instead of being completed by the next one.
        auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder(bytes);
        QVERIFY2(!decoder.hasError(),
                 qPrintable(QStringLiteral("piece %1 is cut: %2").arg(pieces).arg(QString::fromLatin1(value))));
        all += bytes;
        ++pieces;
    }
    QVERIFY(pieces > 0);
    // The bytes of all pieces joined must still decode to the whole name.
    QCOMPARE(QString::fromUtf8(all), name);

    // The Content-Type name parameter carries the same name as RFC 2047 words; decoding it with
    // GMime must give the name back, so for the encoded-looking ASCII row the literal text itself
    // had to be encoded.
    static const QRegularExpression encodedName(QStringLiteral("Content-Type: [^;]+;\\s*name=\"([^\"]+)\""));
    const auto typed = encodedName.match(QString::fromLatin1(unfolded));
    QVERIFY2(typed.hasMatch(), headers.constData());
    char *decodedName = g_mime_utils_header_decode_text(nullptr, typed.captured(1).toLatin1().constData());
    QCOMPARE(QString::fromUtf8(decodedName), name);
    g_free(decodedName);

    Parsed parsed(raw);
    GMimeObject *attachment =
        g_mime_multipart_get_part(GMIME_MULTIPART(g_mime_message_get_mime_part(parsed.message)), 1);
    QCOMPARE(QString::fromUtf8(g_mime_part_get_filename(GMIME_PART(attachment))), name);
}

void TestMimeWriter::sizeIsKnownWithoutKeepingTheMessage()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("big.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 300,000 bytes with i * 31 % 256 give a large attachment whose base64 body spans many lines.
    QByteArray bytes(300'000, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 31 % 256);
    file.write(bytes);
    file.close();
    MimeDraft m = draft();
    m.attachments = {
        MimeDraft::Attachment{file.fileName(), QStringLiteral("big.bin"), QStringLiteral("application/octet-stream")}};
    const OutgoingMime mime = OutgoingMime::build(m, 1'700'000'000'000);
    for (const auto transfer : {OutgoingMime::Transfer::sevenBit, OutgoingMime::Transfer::eightBit}) {
        const QByteArray rendered = mime.render(transfer);
        // renderedSize must equal the actual length for each transfer mode, with and without the
        // Bcc header.
        QCOMPARE(mime.renderedSize(transfer), rendered.size());
        QCOMPARE(mime.renderedSize(transfer, true), mime.render(transfer, true).size());
        const RenderedMime held = mime.renderHeld(transfer);
        QCOMPARE(held.size(), rendered.size());
        QByteArray pieces;
        // Reading the held rendering in 4096-byte chunks and joining them must reproduce the full
        // rendering; a read starting at the end returns nothing.
        for (qint64 at = 0; at < held.size(); at += 4096)
            pieces += held.mid(at, 4096);
        QCOMPARE(pieces, rendered);
        QVERIFY(held.mid(held.size(), 10).isEmpty());
        // With the size known (from the SIZE check), or one too small: the same bytes.
        for (const qint64 size : {qint64(rendered.size()), qint64(100)})
            QCOMPARE(mime.renderHeld(transfer, false, size).mid(0, -1), rendered);
    }
    // The file is read when the message is written: one that went meanwhile fails the rendering.
    QVERIFY(QFile::remove(file.fileName()));
    // After the file is removed, rendering the already built message fails, since the attachment
    // is read again at render time.
    QVERIFY_THROWS_EXCEPTION(AttachmentReadError, mime.render(OutgoingMime::Transfer::sevenBit));
}

void TestMimeWriter::longLinesNeverRaw()
{
    MimeDraft m = draft();
    // A single 1200-character line exceeds the 1000-byte line limit, so even with 8-bit allowed
    // the body is expected as quoted-printable, and no line of the output may exceed 1000 bytes
    // including its CR.
    m.text = QString(1200, QLatin1Char('a'));
    const QByteArray raw = OutgoingMime::build(m, 0).render(OutgoingMime::Transfer::eightBit);
    Parsed parsed(raw);
    QCOMPARE(encodingOf(g_mime_message_get_mime_part(parsed.message)), QStringLiteral("quoted-printable"));
    for (const QByteArray &line : raw.split('\n'))
        QVERIFY(line.size() <= 1000);
    m.text = QStringLiteral("plain ascii");
    // Plain ASCII text in 7-bit mode is sent as 7bit, unlike the non-ASCII body in singlePartText,
    // which went out as base64.
    Parsed ascii(OutgoingMime::build(m, 0).render(OutgoingMime::Transfer::sevenBit));
    QCOMPARE(encodingOf(g_mime_message_get_mime_part(ascii.message)), QStringLiteral("7bit"));
}

QTEST_GUILESS_MAIN(TestMimeWriter)
#include "test_mime_writer.moc"
