/*
 * Implements the rules that both body loaders share over a BodyPart tree. It holds the small
 * accessors on BodyPart and layoutBody, which walks the tree depth first through layoutPart to
 * sort parts into the plain and HTML renderings, inline images and attachment entries. It also
 * holds previewPart, which picks the leaf for the preview, and lookups by fetch id. Pointers kept
 * in a BodyLayout or returned by the finders point into the tree given, so that tree must outlive
 * them. showsWholeMessage and unreadMultipartAround both rest on holdsStandIn's test for a
 * multipart holding one empty text/plain part.
 */
#include "quillbase/mime/body_part.h"

#include <QRegularExpression>

#include <algorithm>

namespace velmo {

bool BodyPart::is(QStringView t, QStringView s) const
{
    return type == t && subtype == s;
}

QString BodyPart::mediaType() const
{
    if (type.isEmpty())
        return {};
    return type + QLatin1Char('/') + subtype;
}

std::optional<QString> BodyPart::charset() const
{
    auto it = parameters.constFind(QStringLiteral("charset"));
    // A charset that is missing or only spaces counts as absent.
    if (it == parameters.constEnd() || it->trimmed().isEmpty())
        return std::nullopt;
    return it->trimmed();
}

std::optional<QString> BodyPart::fileName() const
{
    // Disposition parameters are tried first under "filename", then Content-Type parameters under
    // "name"; a blank value falls through to the next map.
    for (const auto *params : {&dispositionParameters, &parameters}) {
        const QString key = params == &parameters ? QStringLiteral("name") : QStringLiteral("filename");
        auto it = params->constFind(key);
        if (it != params->constEnd() && !it->trimmed().isEmpty())
            return it->trimmed();
    }
    return std::nullopt;
}

QString BodyPart::bareContentId() const
{
    if (!contentId)
        return {};
    QString id = contentId->trimmed();
    // Every angle bracket is removed, not only the outer pair.
    id.remove(QLatin1Char('<'));
    id.remove(QLatin1Char('>'));
    return id;
}

QString BodyPart::fetchIdOrOne() const
{
    return fetchId.isEmpty() ? QStringLiteral("1") : fetchId;
}

namespace {
bool isToken(const QString &s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        // Rejects controls, space, non-ASCII and the RFC 2045 tspecials, so an empty name, "a/b"
        // or "x y" fails.
        if (u <= 0x20 || u >= 0x7f || QStringView(u"()<>@,;:\\\"/[]?=").contains(c))
            return false;
    }
    return true;
}
} // namespace

void normaliseMediaType(QString &type, QString &subtype)
{
    type = type.trimmed().toLower();
    subtype = subtype.trimmed().toLower();
    // A broken multipart subtype becomes mixed rather than text/plain, so the part stays a
    // multipart.
    if (type == QLatin1String("multipart")) {
        if (!isToken(subtype))
            subtype = QStringLiteral("mixed");
        return;
    }
    if (!isToken(type) || !isToken(subtype)) {
        type = QStringLiteral("text");
        subtype = QStringLiteral("plain");
    }
}

qint64 base64DecodedSize(qint64 encoded)
{
    // Mail's base64 runs in lines of 76 characters, each but the last ended by CRLF: the breaks are
    // no data (three quarters of them would be reported as bytes of the file).
    const qint64 characters = std::max<qint64>(0, encoded - 2 * (encoded / 78));
    // For 7800 encoded octets: 100 breaks of two bytes leave 7600 characters, read as 5700 bytes.
    return characters * 3 / 4;
}

MailAttachment attachmentEntry(const BodyPart &part)
{
    MailAttachment a;
    a.fetchId = part.fetchIdOrOne();
    if (auto name = part.fileName()) {
        a.fileName = *name;
    } else if (part.isMessage()) {
        const QString subject = part.messageSubject.value_or(QString()).simplified();
        // An embedded message without a name takes its subject, with whitespace collapsed, plus
        // ".eml"; an empty subject falls back to the default name.
        a.fileName = (subject.isEmpty() ? QStringLiteral("Вложение") : subject) + QStringLiteral(".eml");
    } else {
        a.fileName = QStringLiteral("Вложение");
    }
    a.mediaType = part.type.isEmpty() ? QStringLiteral("application/octet-stream") : part.mediaType();
    // Without a size, nothing is set here.
    if (part.size)
        a.size = part.encoding == QLatin1String("base64") ? base64DecodedSize(*part.size) : *part.size;
    return a;
}

bool BodyLayout::hasPlain() const
{
    // A leaf is pushed to both lists, so a child's plainParts may hold an HTML leaf; this checks
    // the actual type.
    return std::any_of(plainParts.begin(), plainParts.end(),
                       [](const BodyPart *p) { return p->is(u"text", u"plain"); });
}

bool BodyLayout::hasHtml() const
{
    return std::any_of(htmlParts.begin(), htmlParts.end(), [](const BodyPart *p) { return p->is(u"text", u"html"); });
}

std::vector<const BodyPart *> BodyLayout::textParts() const
{
    std::vector<const BodyPart *> out = plainParts;
    for (const BodyPart *p : htmlParts) {
        // Leaves outside any alternative sit in both lists; the search keeps each pointer once.
        if (std::find(out.begin(), out.end(), p) == out.end())
            out.push_back(p);
    }
    return out;
}

namespace {

bool isTextLeaf(const BodyPart &part)
{
    return part.children.empty() && (part.is(u"text", u"plain") || part.is(u"text", u"html"));
}

// A named part without a disposition is a file the sender attached, on both loading paths.
bool isAttached(const BodyPart &part)
{
    // A file name counts only while there is no disposition, so a named part marked inline stays
    // inline.
    return part.isAttachmentDisposition() || (!part.disposition && part.fileName());
}

bool isInlineImage(const BodyPart &part)
{
    // A missing size counts as 0 and passes the limit.
    return !part.isAttachmentDisposition() && !part.bareContentId().isEmpty() && part.type == QLatin1String("image")
        && part.size.value_or(0) <= kMaxInlineImageBytes;
}

void layoutPart(const BodyPart &part, BodyLayout &out)
{
    if (part.isMessage()) {
        // Saved as it stands; what it holds is its own message's business.
        out.attachments.append(attachmentEntry(part));
        return;
    }
    if (!part.children.empty() && part.is(u"multipart", u"alternative")) {
        // Each child is one rendering: the first with plain text gives the plain form, the last
        // with HTML the HTML form (the richest comes last).
        std::vector<BodyLayout> children;
        children.reserve(part.children.size());
        for (const BodyPart &child : part.children) {
            BodyLayout &c = children.emplace_back();
            layoutPart(child, c);
            // Images and attachments of every alternative are kept; only the text comes from the
            // chosen children.
            out.inlineImages.insert(out.inlineImages.end(), c.inlineImages.begin(), c.inlineImages.end());
            out.attachments += c.attachments;
        }
        const BodyLayout *plain = nullptr;
        const BodyLayout *html = nullptr;
        for (const BodyLayout &c : children) {
            if (!plain && c.hasPlain())
                plain = &c;
            if (c.hasHtml())
                html = &c;
        }
        // Fallback when no child has the exact type: the first child with anything in plainParts,
        // and the first with anything in htmlParts.
        for (const BodyLayout &c : children) {
            if (!plain && !c.plainParts.empty())
                plain = &c;
            if (!html && !c.htmlParts.empty())
                html = &c;
        }
        if (plain)
            out.plainParts.insert(out.plainParts.end(), plain->plainParts.begin(), plain->plainParts.end());
        if (html)
            out.htmlParts.insert(out.htmlParts.end(), html->htmlParts.begin(), html->htmlParts.end());
        return;
    }
    if (!part.children.empty()) {
        for (const BodyPart &child : part.children)
            layoutPart(child, out);
        return;
    }
    if (isInlineImage(part)) {
        out.inlineImages.push_back(&part);
        return;
    }
    // A text leaf that is named or marked attachment falls through to the attachment list instead.
    if (isTextLeaf(part) && !isAttached(part)) {
        out.plainParts.push_back(&part);
        out.htmlParts.push_back(&part);
        return;
    }
    out.attachments.append(attachmentEntry(part));
}

const BodyPart *firstTextLeaf(const BodyPart &part)
{
    if (isTextLeaf(part))
        return &part;
    for (const BodyPart &child : part.children) {
        if (const BodyPart *found = firstTextLeaf(child))
            return found;
    }
    return nullptr;
}

} // namespace

BodyLayout layoutBody(const BodyPart &root)
{
    BodyLayout out;
    layoutPart(root, out);
    out.wholeMessage = showsWholeMessage(root);
    // firstTextLeaf also descends into message/rfc822 children, which layoutPart never enters.
    if (out.plainParts.empty() && out.htmlParts.empty()) {
        if (const BodyPart *text = firstTextLeaf(root)) {
            out.plainParts.push_back(text);
            out.htmlParts.push_back(text);
        }
    }
    return out;
}

namespace {
// Dovecot's stand-in for a boundary that is missing or never found: one empty text/plain part.
bool holdsStandIn(const BodyPart &multipart)
{
    if (!multipart.isMultipart() || multipart.children.size() != 1)
        return false;
    const BodyPart &only = multipart.children.front();
    // Only a leaf text/plain of size 0 or no size qualifies; a lone part with content is a real
    // part.
    return only.children.empty() && only.is(u"text", u"plain") && only.size.value_or(0) == 0;
}
} // namespace

bool showsWholeMessage(const BodyPart &root)
{
    if (root.children.empty())
        return !root.isMultipart() && root.size.value_or(0) == 0;
    return holdsStandIn(root);
}

const BodyPart *unreadMultipartAround(const BodyPart &root, const BodyPart &part)
{
    // Matches by address, so `part` must be a node of this same tree, not an equal copy.
    if (holdsStandIn(root) && &root.children.front() == &part)
        return &root;
    for (const BodyPart &child : root.children) {
        if (const BodyPart *found = unreadMultipartAround(child, part))
            return found;
    }
    return nullptr;
}

namespace {

struct PreviewCandidates {
    const BodyPart *plain = nullptr;
    const BodyPart *html = nullptr;
};

void findPreviewCandidates(const BodyPart &part, PreviewCandidates &out)
{
    if (!part.children.empty()) {
        // A forwarded message's text is not this message's.
        if (part.isMessage())
            return;
        for (const BodyPart &child : part.children) {
            findPreviewCandidates(child, out);
            // Stops the walk at the first plain leaf; an HTML leaf found earlier stays as the
            // fallback.
            if (out.plain)
                return;
        }
        return;
    }
    // An attached file's text (a log, a named text part) is not the message's either.
    if (isAttached(part))
        return;
    // A leaf with no type counts as plain text.
    if (part.type.isEmpty() || part.is(u"text", u"plain")) {
        out.plain = &part;
    } else if (!out.html && part.is(u"text", u"html")) {
        out.html = &part;
    }
}

} // namespace

const BodyPart *previewPart(const BodyPart &root)
{
    PreviewCandidates found;
    findPreviewCandidates(root, found);
    return found.plain ? found.plain : found.html;
}

bool hasAttachmentPart(const BodyPart &root)
{
    if (root.isAttachmentDisposition())
        return true;
    for (const BodyPart &child : root.children) {
        if (hasAttachmentPart(child))
            return true;
    }
    return false;
}

const BodyPart *findPart(const BodyPart &root, QStringView fetchId)
{
    if (fetchId.isEmpty())
        return nullptr;
    // The empty check above keeps an empty id from matching the top-level multipart, whose fetchId
    // is empty.
    if (root.fetchId == fetchId)
        return &root;
    for (const BodyPart &child : root.children) {
        if (const BodyPart *found = findPart(child, fetchId))
            return found;
    }
    return nullptr;
}

bool isValidFetchId(QStringView fetchId)
{
    static const QRegularExpression pattern(QStringLiteral("^\\d+(\\.\\d+)*$"));
    // \d would also take other scripts' digits; the wire takes ASCII only.
    for (QChar c : fetchId) {
        if (c.unicode() > 0x7f)
            return false;
    }
    // The 200-character cap bounds the id's length, and "1.", ".1" or "1..2" fail the pattern.
    return fetchId.size() <= 200 && pattern.match(fetchId).hasMatch();
}

} // namespace velmo
