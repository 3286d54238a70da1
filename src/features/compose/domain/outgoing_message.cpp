/*
 * Parses address lists typed by the user or carried in mailto links, writes an outgoing message to
 * JSON for the outbox and reads it back strictly, and builds the compose requests that come from a
 * mailto link or from a cancelled message. Address parsing splits the text, unpacks "Name
 * <address>" pieces, lower-cases each address and drops any that could break a header line. The
 * mailto request sends its path and its query parameters through that same parser. toJson and
 * fromJson mirror each other field by field, the answered message's item included, so a restored
 * message keeps its reply context.
 */
#include "features/compose/domain/outgoing_message.h"

#include "core/json/json.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace velmo {

namespace {

// True for control characters and any whitespace, so one blank, tab or line break inside an
// address rejects the whole piece.
bool breaksHeader(QChar c)
{
    return c.category() == QChar::Other_Control || c.isSpace();
}

// Line breaks and other control characters become blanks.
QString singleLine(QString text)
{
    // Edits in place through a reference into the copy taken by value. Line and paragraph
    // separators are not control characters, so they are matched on their own.
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029))
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

QList<MailContact> parseAddressList(const std::optional<QString> &text)
{
    QList<MailContact> contacts;
    // An absent text, such as a missing mailto parameter, gives an empty list. An empty string
    // still goes through the split, but its one piece has no "@" and is dropped.
    if (!text)
        return contacts;
    // Static, so each pattern compiles only once. The greedy first group makes the bracket pattern
    // take the last "<…>" that closes the piece, and DotMatchesEverything lets a line break inside
    // the name still match.
    static const QRegularExpression separators(QStringLiteral("[,;]"));
    static const QRegularExpression bracketed(QStringLiteral("^(.*)<([^>]+)>$"),
                                              QRegularExpression::DotMatchesEverythingOption);
    for (const QString &rawPiece : text->split(separators)) {
        const QString piece = rawPiece.trimmed();
        QString address = piece;
        std::optional<QString> name;
        if (const auto m = bracketed.match(piece); m.hasMatch()) {
            address = m.captured(2);
            name = m.captured(1);
        }
        address = address.trimmed().toLower();
        // Empty pieces left by doubled or trailing separators fail here, and so do a bare name or
        // "a b@x".
        if (!address.contains(QLatin1Char('@')) || std::any_of(address.begin(), address.end(), breaksHeader))
            continue;
        if (name) {
            // Line breaks become blanks and quotes anywhere are dropped, then the name is trimmed
            // again. A name made only of quotes or blanks becomes no name, so "\"\" <a@x>" yields
            // just the address.
            QString cleaned = singleLine(name->trimmed()).remove(QLatin1Char('"')).trimmed();
            name = cleaned.isEmpty() ? std::nullopt : std::optional(cleaned);
        }
        contacts.append(MailContact(address, name));
    }
    return contacts;
}

namespace {

// Each contact in its own JSON form, in list order; contactsFrom below reads it back in the same
// order.
Json contactsJson(const QList<MailContact> &contacts)
{
    Json list = Json::array();
    for (const MailContact &c : contacts)
        list.push_back(c.toJson());
    return list;
}

// The key is required and must hold an array, even an empty one; each element is read by
// MailContact::fromJson.
QList<MailContact> contactsFrom(const Json &obj, std::string_view key)
{
    QList<MailContact> list;
    for (const Json &c : json::requireArray(obj, key))
        list.append(MailContact::fromJson(c));
    return list;
}

} // namespace

// Writes every field that fromJson requires. For an answered message it writes the item's fields
// one by one, with enums as integers and "code" only when present, because fromJson reads "code"
// as optional.
Json OutgoingMessage::toJson() const
{
    const OutgoingMessage &m = *this;
    Json j = Json::object();
    j["account"] = m.account.toJson();
    j["to"] = contactsJson(m.to);
    j["cc"] = contactsJson(m.cc);
    j["bcc"] = contactsJson(m.bcc);
    j["subject"] = json::toStd(m.subject);
    j["text"] = json::toStd(m.text);
    Json files = Json::array();
    for (const OutgoingAttachment &a : m.attachments)
        files.push_back(Json{{"path", json::toStd(a.path)},
                             {"fileName", json::toStd(a.fileName)},
                             {"mediaType", json::toStd(a.mediaType)},
                             {"size", a.size}});
    j["attachments"] = files;
    // Without an original the key is simply absent, which fromJson treats the same as null.
    if (m.original) {
        const MessageItem &o = *m.original;
        Json item = Json::object();
        item["accountId"] = json::toStd(o.ref.accountId);
        item["mailbox"] = json::toStd(o.ref.mailbox);
        item["uid"] = o.ref.uid;
        item["role"] = int(o.role);
        item["summary"] = o.summary.toJson();
        item["category"] = int(o.category);
        item["categorySource"] = int(o.categorySource);
        item["categoryReason"] = json::toStd(o.categoryReason);
        if (o.code)
            item["code"] = json::toStd(*o.code);
        item["threadSize"] = o.threadSize;
        j["original"] = item;
    }
    return j;
}

// Fields are read through the strict json helpers, so a partly written or mistyped file throws
// instead of yielding a half-filled message.
OutgoingMessage OutgoingMessage::fromJson(const Json &j)
{
    json::requireObject(j, "message");
    OutgoingMessage m;
    m.account = EmailAccount::fromJson(json::requireObjectField(j, "account"));
    m.to = contactsFrom(j, "to");
    m.cc = contactsFrom(j, "cc");
    m.bcc = contactsFrom(j, "bcc");
    m.subject = json::requireString(j, "subject");
    m.text = json::requireString(j, "text");
    for (const Json &a : json::requireArray(j, "attachments")) {
        json::requireObject(a, "attachment");
        m.attachments.append(OutgoingAttachment{json::requireString(a, "path"), json::requireString(a, "fileName"),
                                                json::requireString(a, "mediaType"), json::requireInt64(a, "size", 0)});
    }
    // A missing or null "original" both mean a new message rather than a reply.
    if (const Json *o = json::field(j, "original"); o && !o->is_null()) {
        json::requireObject(*o, "original");
        MessageItem item;
        item.ref = MessageRef(json::requireString(*o, "accountId"), json::requireString(*o, "mailbox"),
                              json::requireInt64(*o, "uid"));
        // Enums arrive as integers and are checked against the bounds passed here, 0 to
        // MailboxRole::other, before the cast.
        item.role = MailboxRole(json::requireInt64(*o, "role", 0, int(MailboxRole::other)));
        item.summary = MailSummary::fromJson(json::requireObjectField(*o, "summary"));
        item.category = MailCategory(json::requireInt64(*o, "category", 0, int(MailCategory::spam)));
        item.categorySource =
            ClassificationSource(json::requireInt64(*o, "categorySource", 0, int(ClassificationSource::heuristics)));
        item.categoryReason = json::requireString(*o, "categoryReason");
        item.code = json::optionalString(*o, "code");
        // Bounded to 1..INT32_MAX, so the int cast cannot wrap and a thread always counts at least
        // the message itself.
        item.threadSize = int(json::requireInt64(*o, "threadSize", 1, INT32_MAX));
        m.original = std::move(item);
    }
    return m;
}

ComposeRequest ComposeRequest::mailto(const QUrl &uri)
{
    // Later parameters override earlier ones of the same name; names compare in lower case.
    QHash<QString, QString> params;
    const QUrlQuery query(uri);
    // Fully decoded, so escaped commas and blanks are real characters by the time the address
    // parser splits the text.
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        params.insert(key.toLower(), value);
    // An absent parameter becomes nullopt, which parseAddressList turns into an empty list.
    auto param = [&](const char *key) -> std::optional<QString> {
        const auto it = params.constFind(QLatin1String(key));
        return it == params.constEnd() ? std::nullopt : std::optional(*it);
    };

    ComposeRequest r;
    r.mode = ComposeMode::blank;
    r.to = parseAddressList(uri.path(QUrl::FullyDecoded));
    r.to.append(parseAddressList(param("to")));
    r.cc = parseAddressList(param("cc"));
    r.bcc = parseAddressList(param("bcc"));
    // The subject is set only when the parameter is present. The body keeps its line breaks,
    // because it never goes into a header.
    if (auto subject = param("subject"))
        r.subject = singleLine(*subject);
    r.body = param("body");
    return r;
}

ComposeRequest ComposeRequest::restoring(const OutgoingMessage &message)
{
    ComposeRequest r;
    // A reply to all comes back as a plain reply, and a forward comes back as blank. The mode only
    // records whether an answered message exists, and that is all ComposeModel::send checks to
    // attach the original again.
    r.mode = message.original ? ComposeMode::reply : ComposeMode::blank;
    r.original = message.original;
    r.accountId = message.account.id;
    r.restore = message;
    return r;
}

} // namespace velmo
