/*
 * Walks a BODYSTRUCTURE list with an ImapWireReader and builds a BodyPart tree, giving each part
 * the section number used to fetch it. parse recurses into multipart children and into the body of
 * an attached message/rfc822, up to kMaxStructureDepth. The helpers read strings, parameter lists,
 * dispositions and an envelope subject, skipping anything of an unexpected shape.
 * parseBodyStructure looks ahead on a copy of the reader to choose the top-level numbering, then
 * checks the reader's failed flag.
 */
#include "quillbase/imap/imap_body_structure.h"

#include "quillbase/imap/imap_wire_reader.h"
#include "quillbase/mime/mime_message.h"

namespace velmo {

namespace {

using Kind = ImapWireReader::Kind;

// Reads one token as text and decodes it as raw 8-bit; the result is none when the reader yields
// no text.
std::optional<QString> text(ImapWireReader &r)
{
    QByteArray scratch;
    if (auto t = r.text(scratch))
        return mime::decode8bit(*t);
    return std::nullopt;
}

QString lowerText(ImapWireReader &r)
{
    // An absent value becomes empty, and case and surrounding spaces are dropped, so " TEXT "
    // gives "text".
    return text(r).value_or(QString()).trimmed().toLower();
}

// ("name" "value" …), NIL, or anything else (skipped).
QMap<QString, QString> parameters(ImapWireReader &r)
{
    // NIL or any other non-list is consumed by skip() and yields an empty map.
    if (!r.enter()) {
        r.skip();
        return {};
    }
    QList<std::pair<QByteArray, QByteArray>> raw;
    QByteArray scratch;
    // Reads name and value in turn and stops at the list's end or a bad token, so a trailing name
    // with no value is dropped.
    for (;;) {
        const Kind k = r.peek();
        if (k == Kind::End || k == Kind::Bad)
            break;
        const bool nameIsList = k == Kind::List;
        std::optional<QByteArrayView> name = r.text(scratch);
        // A name without text, such as NIL, becomes an empty byte array.
        const QByteArray n = name ? name->toByteArray() : QByteArray();
        const Kind vk = r.peek();
        if (vk == Kind::End || vk == Kind::Bad)
            break;
        const bool valueIsList = vk == Kind::List;
        std::optional<QByteArrayView> value = r.text(scratch);
        // A pair in which either side is a nested list is read but not kept.
        if (!nameIsList && !valueIsList)
            raw.append({n, value ? value->toByteArray() : QByteArray()});
    }
    r.leave();
    return mime::decodeParameters(raw);
}

// ("disposition" (params)), NIL or anything else.
void readDisposition(ImapWireReader &r, BodyPart &part)
{
    if (!r.enter()) {
        r.skip();
        return;
    }
    // An empty disposition leaves part.disposition as it was.
    if (const QString d = lowerText(r); !d.isEmpty())
        part.disposition = d;
    part.dispositionParameters = parameters(r);
    r.leave();
}

// The subject of an attached message's envelope; the rest of the envelope is skipped.
std::optional<QString> envelopeSubject(ImapWireReader &r)
{
    if (!r.enter()) {
        r.skip();
        return std::nullopt;
    }
    // The envelope begins with the date and then the subject; leave() moves past the rest.
    r.skip(); // date
    QByteArray scratch;
    std::optional<QString> subject;
    if (auto s = r.text(scratch))
        subject = mime::decodeHeaderText(*s);
    r.leave();
    return subject;
}

QString childNumber(const QString &prefix, int index)
{
    // For example, prefix "" with index 0 gives "1", and prefix "2" with index 1 gives "2.2".
    return prefix.isEmpty() ? QString::number(index + 1) : prefix + QLatin1Char('.') + QString::number(index + 1);
}

std::optional<BodyPart> parse(ImapWireReader &r, const QString &number, const QString &prefix, int depth)
{
    // The depth cap keeps a deeply nested answer from recursing without limit.
    if (depth > kMaxStructureDepth || !r.enter())
        return std::nullopt;
    BodyPart part;
    part.fetchId = number;

    if (r.peek() == Kind::List) {
        // multipart: (part)(part)… "subtype" [params [disposition [language [location …]]]]
        for (int index = 0; r.peek() == Kind::List; ++index) {
            // The child's number also serves as the prefix for its own children.
            const QString child = childNumber(prefix, index);
            auto c = parse(r, child, child, depth + 1);
            // One malformed child discards the whole tree.
            if (!c)
                return std::nullopt;
            part.children.push_back(std::move(*c));
        }
        part.type = QStringLiteral("multipart");
        part.subtype = lowerText(r);
        normaliseMediaType(part.type, part.subtype);
        part.parameters = parameters(r);
        readDisposition(r, part);
        if (!r.leave())
            return std::nullopt;
        return part;
    }

    // single part: type subtype params id description encoding size …
    part.type = lowerText(r);
    part.subtype = lowerText(r);
    // The fields that follow are laid out by the type as the server read it.
    const bool serverText = part.type == QLatin1String("text");
    const bool serverMessage = part.type == QLatin1String("message") && part.subtype == QLatin1String("rfc822");
    normaliseMediaType(part.type, part.subtype);
    part.parameters = parameters(r);
    part.contentId = text(r);
    part.description = text(r);
    if (const QString e = lowerText(r); !e.isEmpty())
        part.encoding = e;
    // The size is the seventh field; a list that ends before it is refused.
    if (r.peek() == Kind::End)
        return std::nullopt; // fewer than seven fields
    part.size = r.number();

    // For example, in attached part "2", a single body becomes "2.1", while a multipart keeps "2"
    // and its children are "2.1", "2.2".
    if (serverMessage && r.peek() == Kind::List) {
        // message/rfc822: … envelope body lines; the attached message's multipart shares this
        // part's number, a single body is number.1.
        part.messageSubject = envelopeSubject(r);
        if (r.peek() != Kind::List)
            return std::nullopt;
        // The copy peeks inside the next list without moving r.
        ImapWireReader ahead = r; // a multipart body starts with a list of its own
        ahead.enter();
        const bool multipart = ahead.peek() == Kind::List;
        const QString inner = multipart ? number : number + QStringLiteral(".1");
        auto child = parse(r, inner, inner, depth + 1);
        if (!child)
            return std::nullopt;
        part.children.push_back(std::move(*child));
        r.skip(); // lines
    } else if (serverText) {
        // Only text parts carry a line count after the size.
        r.skip(); // lines
    }
    // extension data: md5 disposition language location
    r.skip();
    readDisposition(r, part);
    if (!r.leave())
        return std::nullopt;
    return part;
}

} // namespace

std::optional<BodyPart> parseBodyStructure(QByteArrayView wire)
{
    ImapWireReader r(wire);
    ImapWireReader ahead = r;
    if (!ahead.enter() || ahead.peek() == Kind::End || ahead.peek() == Kind::Bad)
        return std::nullopt;
    // A single top-level part is numbered "1". A multipart gets an empty prefix, so its children
    // are "1", "2" and so on.
    const bool multipart = ahead.peek() == Kind::List;
    std::optional<BodyPart> out =
        multipart ? parse(r, QString(), QString(), 0) : parse(r, QStringLiteral("1"), QStringLiteral("1"), 0);
    // A reader that failed anywhere means malformed input, even if parse produced a part.
    if (r.failed())
        return std::nullopt;
    return out;
}

std::optional<BodyPart> parseBodyStructure(const ImapValue &value)
{
    // Raw bytes are read in place; a parsed list is read from its wire form.
    if (value.isRaw())
        return parseBodyStructure(QByteArrayView(value.bytes()));
    if (!value.isList())
        return std::nullopt;
    return parseBodyStructure(QByteArrayView(value.toWire()));
}

} // namespace velmo
