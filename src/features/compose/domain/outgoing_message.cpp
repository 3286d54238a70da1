#include "features/compose/domain/outgoing_message.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace velmo {

namespace {

bool breaksHeader(QChar c)
{
    return c.category() == QChar::Other_Control || c.isSpace();
}

// Line breaks and other control characters become blanks.
QString singleLine(QString text)
{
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
    if (!text)
        return contacts;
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
        if (!address.contains(QLatin1Char('@')) || std::any_of(address.begin(), address.end(), breaksHeader))
            continue;
        if (name) {
            QString cleaned = singleLine(name->trimmed()).remove(QLatin1Char('"')).trimmed();
            name = cleaned.isEmpty() ? std::nullopt : std::optional(cleaned);
        }
        contacts.append(MailContact(address, name));
    }
    return contacts;
}

ComposeRequest ComposeRequest::mailto(const QUrl &uri)
{
    // Later parameters override earlier ones of the same name; names compare in lower case.
    QHash<QString, QString> params;
    const QUrlQuery query(uri);
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        params.insert(key.toLower(), value);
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
    if (auto subject = param("subject"))
        r.subject = singleLine(*subject);
    r.body = param("body");
    return r;
}

ComposeRequest ComposeRequest::restoring(const OutgoingMessage &message)
{
    ComposeRequest r;
    r.mode = message.original ? ComposeMode::reply : ComposeMode::blank;
    r.original = message.original;
    r.accountId = message.account.id;
    r.restore = message;
    return r;
}

} // namespace velmo
