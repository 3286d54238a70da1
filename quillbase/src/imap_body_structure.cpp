/*
 * Turns a BODYSTRUCTURE value tree into a BodyPart tree, walking the nested lists recursively and
 * numbering each part the way the server does, so fetch ids match the server's sections. Text
 * fields go through the 8-bit decoder, and parameter lists go through the shared MIME parameter
 * decoder. A malformed subpart, or a tree deeper than kMaxStructureDepth, makes the whole result
 * empty rather than partial.
 */
#include "imap_body_structure.h"

#include "mime_message.h"

namespace velmo {

namespace {

std::optional<QString> text(const ImapValue &v)
{
    if (v.isString() || v.isAtom())
        return mime::decode8bit(v.bytes());
    return std::nullopt;
}

QString lowerText(const ImapValue &v)
{
    return text(v).value_or(QString()).trimmed().toLower();
}

QMap<QString, QString> parameters(const ImapValue &v)
{
    if (!v.isList())
        return {};
    QList<std::pair<QByteArray, QByteArray>> raw;
    // Parameters come as a flat name, value, name, value list. A pair where either side is a list
    // is skipped, and an odd last item is ignored.
    for (qsizetype i = 0; i + 1 < v.size(); i += 2) {
        if (v[i].isList() || v[i + 1].isList())
            continue;
        raw.append({v[i].bytes(), v[i + 1].bytes()});
    }
    return mime::decodeParameters(raw);
}

void readDisposition(const ImapValue &v, BodyPart &part)
{
    if (!v.isList() || v.size() < 1)
        return;
    const QString d = lowerText(v[0]);
    if (!d.isEmpty())
        part.disposition = d;
    part.dispositionParameters = parameters(v[1]);
}

// Index 0 under prefix "2" gives "2.1"; under the empty prefix of a top-level multipart it gives
// "1".
QString childNumber(const QString &prefix, int index)
{
    return prefix.isEmpty() ? QString::number(index + 1) : prefix + QLatin1Char('.') + QString::number(index + 1);
}

std::optional<BodyPart> parse(const ImapValue &v, const QString &number, const QString &prefix, int depth)
{
    if (!v.isList() || v.size() < 1 || depth > kMaxStructureDepth)
        return std::nullopt;
    BodyPart part;
    part.fetchId = number;

    // A list in the first slot marks a multipart: its children come first, each as a list, and the
    // first non-list item after them is the subtype.
    if (v[0].isList()) {
        // multipart: (part)(part)… "subtype" [params [disposition [language [location …]]]]
        qsizetype i = 0;
        int index = 0;
        for (; i < v.size() && v[i].isList(); ++i, ++index) {
            const QString child = childNumber(prefix, index);
            auto c = parse(v[i], child, child, depth + 1);
            if (!c)
                return std::nullopt;
            part.children.push_back(std::move(*c));
        }
        part.type = QStringLiteral("multipart");
        part.subtype = lowerText(v[i]);
        normaliseMediaType(part.type, part.subtype);
        part.parameters = parameters(v[i + 1]);
        readDisposition(v[i + 2], part);
        return part;
    }

    // single part: type subtype params id description encoding size …
    if (v.size() < 7)
        return std::nullopt;
    part.type = lowerText(v[0]);
    part.subtype = lowerText(v[1]);
    // The fields that follow are laid out by the type as the server read it.
    const bool serverText = part.type == QLatin1String("text");
    normaliseMediaType(part.type, part.subtype);
    part.parameters = parameters(v[2]);
    part.contentId = text(v[3]);
    part.description = text(v[4]);
    if (const QString e = lowerText(v[5]); !e.isEmpty())
        part.encoding = e;
    part.size = v[6].number();

    // This is the index of the first extension field; the md5 sits there and the disposition one
    // slot after it.
    qsizetype extension = 7;
    if (part.isMessage() && v.size() >= 10 && v[7].isList() && v[8].isList()) {
        // message/rfc822: … envelope body lines; the attached message's multipart shares this
        // part's number, a single body is number.1.
        if (v[7][1].isString() || v[7][1].isAtom())
            part.messageSubject = mime::decodeHeaderText(v[7][1].bytes());
        const ImapValue &body = v[8];
        const bool multipart = body.size() > 0 && body[0].isList();
        // For part "3" holding a single body, the inner body becomes "3.1". If it holds a
        // multipart, that multipart also takes "3" and its parts become "3.1", "3.2".
        const QString inner = multipart ? number : number + QStringLiteral(".1");
        auto child = parse(body, inner, inner, depth + 1);
        if (!child)
            return std::nullopt;
        part.children.push_back(std::move(*child));
        // Envelope, body and lines take slots 7 to 9, so the extension data starts at 10.
        extension = 10;
    } else if (serverText) {
        // A text part has its lines count in slot 7, which moves the extension data one slot on.
        extension = 8; // lines
    }
    // extension data: md5 disposition language location
    readDisposition(v[extension + 1], part);
    return part;
}

} // namespace

std::optional<BodyPart> parseBodyStructure(const ImapValue &value)
{
    if (!value.isList() || value.size() < 1)
        return std::nullopt;
    // A top-level multipart gets the empty fetch id and its parts are numbered from "1"; a
    // single-part body is part "1".
    if (value[0].isList())
        return parse(value, QString(), QString(), 0);
    return parse(value, QStringLiteral("1"), QStringLiteral("1"), 0);
}

} // namespace velmo
