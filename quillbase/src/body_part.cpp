/*
 * Implements the part model's accessors and the tree walks that turn one message structure into
 * what a body loader shows. layoutBody sorts the leaves into texts, inline images and attachment
 * entries, and previewPart picks the part whose text makes the preview. findPart and
 * hasAttachmentPart search the tree. Every walk is depth-first over the children in order, and the
 * pointers it returns point into the tree it was given, so that tree must outlive them.
 * isValidFetchId checks a part number before it may be used in a command.
 */
#include "body_part.h"

#include <QRegularExpression>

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
    if (it == parameters.constEnd() || it->trimmed().isEmpty())
        return std::nullopt;
    return it->trimmed();
}

std::optional<QString> BodyPart::fileName() const
{
    // The Content-Disposition filename is looked at first and the Content-Type name second; a
    // value made only of spaces counts as none and falls through to the next map.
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
    // Every bracket is removed, not only the outer pair: " <a@b> " gives "a@b".
    id.remove(QLatin1Char('<'));
    id.remove(QLatin1Char('>'));
    return id;
}

QString BodyPart::fetchIdOrOne() const
{
    return fetchId.isEmpty() ? QStringLiteral("1") : fetchId;
}

MailAttachment attachmentEntry(const BodyPart &part)
{
    MailAttachment a;
    a.fetchId = part.fetchIdOrOne();
    a.fileName = part.fileName().value_or(QStringLiteral("Вложение"));
    a.mediaType = part.type.isEmpty() ? QStringLiteral("application/octet-stream") : part.mediaType();
    if (part.size)
        a.size = part.encoding == QLatin1String("base64") ? *part.size * 3 / 4 : *part.size;
    return a;
}

namespace {

void layoutLeaves(const BodyPart &part, BodyLayout &out)
{
    if (!part.children.empty()) {
        for (const BodyPart &child : part.children)
            layoutLeaves(child, out);
        return;
    }
    // A named part without a disposition is a file the sender attached, on both loading paths.
    const bool attached = part.isAttachmentDisposition() || (!part.disposition && part.fileName());
    const QString cid = part.bareContentId();
    // This comes before the text rules, so an image with a Content-ID within the size limit is
    // inline even when it has a file name. A larger one, or one with disposition attachment, falls
    // through to the attachment list.
    if (!part.isAttachmentDisposition() && !cid.isEmpty() && part.type == QLatin1String("image")
        && part.size.value_or(0) <= kMaxInlineImageBytes) {
        out.inlineImages.push_back(&part);
        return;
    }
    if (!attached && part.is(u"text", u"plain")) {
        // Only the first text/plain leaf in depth-first order becomes the text; later ones, those
        // of attached messages included, are neither shown nor listed.
        if (!out.plain)
            out.plain = &part;
        return;
    }
    if (!attached && part.is(u"text", u"html")) {
        if (!out.html)
            out.html = &part;
        return;
    }
    out.attachments.append(attachmentEntry(part));
}

void previewLeaves(const BodyPart &part, const BodyPart *&plain, const BodyPart *&html)
{
    if (!part.children.empty()) {
        // An attached message's texts never make the preview; returning here skips its whole
        // subtree.
        if (part.isMessage())
            return;
        for (const BodyPart &child : part.children) {
            previewLeaves(child, plain, html);
            // The walk stops as soon as a plain leaf is found. An html leaf does not stop it,
            // because a later plain leaf still wins.
            if (plain)
                return;
        }
        return;
    }
    if (part.isAttachmentDisposition())
        return;
    // A leaf with no type counts as plain text, since MIME's default type is text/plain.
    if (!plain && (part.type.isEmpty() || part.is(u"text", u"plain")))
        plain = &part;
    else if (!html && part.is(u"text", u"html"))
        html = &part;
}

} // namespace

BodyLayout layoutBody(const BodyPart &root)
{
    BodyLayout out;
    layoutLeaves(root, out);
    return out;
}

const BodyPart *previewPart(const BodyPart &root)
{
    const BodyPart *plain = nullptr;
    const BodyPart *html = nullptr;
    previewLeaves(root, plain, html);
    return plain ? plain : html;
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
    // For example "1.2.3" matches, while "1..2", ".1" and "1." do not; ids longer than 200
    // characters are refused.
    static const QRegularExpression pattern(QStringLiteral("^\\d+(\\.\\d+)*$"));
    // \d would also take other scripts' digits; the wire takes ASCII only.
    for (QChar c : fetchId) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return fetchId.size() <= 200 && pattern.match(fetchId).hasMatch();
}

} // namespace velmo
