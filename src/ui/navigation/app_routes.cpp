/*
 * Builds route locations from domain values, percent-encoding every id, path and title so a '/',
 * '?' or '&' inside one cannot split the location.
 */
#include "ui/navigation/app_routes.h"

#include <QUrl>

namespace velmo {

QString AppRoutes::encode(const QString &text)
{
    // toPercentEncoding keeps the unreserved set (letters, digits, - . _ ~); a URI component also
    // keeps these five.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

QString AppRoutes::message(const MessageRef &ref)
{
    // Example: account "a b", uid 42, mailbox "INBOX/Sub" give
    // "/message/a%20b/42?mailbox=INBOX%2FSub".
    return QStringLiteral("/message/") + encode(ref.accountId) + QLatin1Char('/') + QString::number(ref.uid)
        + QStringLiteral("?mailbox=") + encode(ref.mailbox);
}

QString AppRoutes::accountSettings(const QString &accountId)
{
    return QStringLiteral("/settings/account/") + encode(accountId);
}

QString AppRoutes::addAccount(const MailProvider &provider, const std::optional<QString> &accountId)
{
    // The provider's id goes in as it is; only the account id is encoded.
    QString location = QStringLiteral("/add?provider=") + provider.id();
    if (accountId)
        location += QStringLiteral("&account=") + encode(*accountId);
    return location;
}

QString AppRoutes::folderTitle(const MailFolder &folder)
{
    switch (folder.role) {
    case MailboxRole::inbox:
        return QStringLiteral("Входящие");
    case MailboxRole::sent:
        return QStringLiteral("Отправленные");
    case MailboxRole::drafts:
        return QStringLiteral("Черновики");
    case MailboxRole::junk:
        return QStringLiteral("Спам");
    case MailboxRole::trash:
        return QStringLiteral("Корзина");
    case MailboxRole::archive:
        return QStringLiteral("Архив");
    case MailboxRole::other:
        // The other role, and any role not listed, falls through to the folder's own name.
        break;
    }
    return folder.name;
}

QString AppRoutes::folder(const MailFolder &folder)
{
    // The title is encoded too, so a folder name with spaces or '&' survives the query.
    return QStringLiteral("/folders/folder?account=") + encode(folder.accountId) + QStringLiteral("&path=")
        + encode(folder.path) + QStringLiteral("&title=") + encode(folderTitle(folder));
}

} // namespace velmo
