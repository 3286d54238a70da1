/*
 * Holds one fixed table of provider settings and answers every MailProvider query by indexing it
 * with the provider's kind. parse() matches ids and forEmail() matches the address domain; both
 * scan values() in table order and fall back to custom. usernameFor() applies the row's
 * usernameIsLocalPart flag.
 */
#include "quillbase/connection/mail_provider.h"

#include <array>

namespace velmo {

namespace {

// One provider's settings. The fields are filled in declaration order by the brace initializers in
// table(), so a new field needs a value in every row.
struct ProviderRow {
    QString id;
    QString title;
    QStringList domains;
    std::optional<ServerEndpoint> imap;
    std::optional<ServerEndpoint> smtp;
    AuthMethod auth;
    std::optional<QString> appPasswordUrl;
    std::optional<QString> mailAppsUrl;
    bool sentCopyByServer;
    bool gmailExtensions;
    bool usernameIsLocalPart;
};

// Builds the host name from a Latin-1 literal; port and security pass through unchanged.
ServerEndpoint endpoint(const char *host, int port, ConnectionSecurity security)
{
    return ServerEndpoint{QString::fromLatin1(host), port, security};
}

// Wraps a literal URL in an engaged optional, so rows can mix it with std::nullopt.
std::optional<QString> link(const char *url)
{
    return QString::fromLatin1(url);
}

const std::array<ProviderRow, 6> &table()
{
    using S = ConnectionSecurity;
    // Row order must equal the order of MailProvider::Kind, because row() indexes this array by
    // the enum value. Custom comes last and has no domains and no endpoints.
    static const std::array<ProviderRow, 6> rows{{
        {QStringLiteral("gmail"),
         QStringLiteral("Gmail"),
         {QStringLiteral("gmail.com"), QStringLiteral("googlemail.com")},
         endpoint("imap.gmail.com", 993, S::tls),
         endpoint("smtp.gmail.com", 465, S::tls),
         AuthMethod::oauthGoogle,
         link("https://myaccount.google.com/apppasswords"),
         std::nullopt,
         true,
         true,
         false},
        {QStringLiteral("mailru"),
         QStringLiteral("Mail.ru"),
         {QStringLiteral("mail.ru"), QStringLiteral("inbox.ru"), QStringLiteral("list.ru"), QStringLiteral("bk.ru"),
          QStringLiteral("internet.ru"), QStringLiteral("xmail.ru"), QStringLiteral("vk.com")},
         endpoint("imap.mail.ru", 993, S::tls),
         endpoint("smtp.mail.ru", 465, S::tls),
         AuthMethod::password,
         link("https://account.mail.ru/user/2-step-auth/passwords/"),
         std::nullopt,
         false,
         false,
         false},
        {QStringLiteral("yandex"),
         QStringLiteral("Яндекс Почта"),
         {QStringLiteral("yandex.ru"), QStringLiteral("yandex.com"), QStringLiteral("ya.ru"),
          QStringLiteral("yandex.by"), QStringLiteral("yandex.kz"), QStringLiteral("yandex.ua"),
          QStringLiteral("narod.ru")},
         endpoint("imap.yandex.ru", 993, S::tls),
         endpoint("smtp.yandex.ru", 465, S::tls),
         AuthMethod::password,
         link("https://id.yandex.ru/security/app-passwords"),
         link("https://mail.yandex.ru/#setup/client"),
         false,
         false,
         false},
        {QStringLiteral("icloud"),
         QStringLiteral("iCloud"),
         {QStringLiteral("icloud.com"), QStringLiteral("me.com"), QStringLiteral("mac.com")},
         endpoint("imap.mail.me.com", 993, S::tls),
         endpoint("smtp.mail.me.com", 587, S::starttls),
         AuthMethod::password,
         link("https://account.apple.com/account/manage"),
         std::nullopt,
         false,
         false,
         true},
        {QStringLiteral("rambler"),
         QStringLiteral("Рамблер"),
         {QStringLiteral("rambler.ru"), QStringLiteral("lenta.ru"), QStringLiteral("autorambler.ru"),
          QStringLiteral("myrambler.ru"), QStringLiteral("ro.ru"), QStringLiteral("rambler.ua")},
         endpoint("imap.rambler.ru", 993, S::tls),
         endpoint("smtp.rambler.ru", 465, S::tls),
         AuthMethod::password,
         std::nullopt,
         link("https://mail.rambler.ru/settings/mailapps"),
         false,
         false,
         false},
        {QStringLiteral("custom"),
         QStringLiteral("Другая почта"),
         {},
         std::nullopt,
         std::nullopt,
         AuthMethod::password,
         std::nullopt,
         std::nullopt,
         false,
         false,
         false},
    }};
    return rows;
}

const ProviderRow &row(MailProvider::Kind kind)
{
    // Expects one of the six Kind values, used directly as the index: yandex (2) reads the third
    // row.
    return table()[size_t(kind)];
}

} // namespace

const QString &MailProvider::id() const
{
    return row(_kind).id;
}
const QString &MailProvider::title() const
{
    return row(_kind).title;
}
const QStringList &MailProvider::domains() const
{
    return row(_kind).domains;
}
const std::optional<ServerEndpoint> &MailProvider::imap() const
{
    return row(_kind).imap;
}
const std::optional<ServerEndpoint> &MailProvider::smtp() const
{
    return row(_kind).smtp;
}
AuthMethod MailProvider::auth() const
{
    return row(_kind).auth;
}
const std::optional<QString> &MailProvider::appPasswordUrl() const
{
    return row(_kind).appPasswordUrl;
}
const std::optional<QString> &MailProvider::mailAppsUrl() const
{
    return row(_kind).mailAppsUrl;
}
bool MailProvider::sentCopyByServer() const
{
    return row(_kind).sentCopyByServer;
}
bool MailProvider::gmailExtensions() const
{
    return row(_kind).gmailExtensions;
}
bool MailProvider::usernameIsLocalPart() const
{
    return row(_kind).usernameIsLocalPart;
}

const QList<MailProvider> &MailProvider::values()
{
    // Listed in enum order, so parse(), forEmail() and the table agree on precedence.
    static const QList<MailProvider> all{gmail, mailru, yandex, icloud, rambler, custom};
    return all;
}

MailProvider MailProvider::parse(const std::optional<QString> &id)
{
    if (id) {
        for (MailProvider p : values()) {
            // Exact, case-sensitive comparison: "gmail" gives gmail, "Gmail" gives custom.
            if (p.id() == *id)
                return p;
        }
    }
    return custom;
}

MailProvider MailProvider::forEmail(const QString &address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return custom;
    const QString domain = address.mid(at + 1).trimmed().toLower();
    for (MailProvider p : values()) {
        if (p.domains().contains(domain))
            return p;
    }
    return custom;
}

QString MailProvider::usernameFor(const QString &address) const
{
    if (!usernameIsLocalPart())
        return address;
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    return at < 0 ? address : address.left(at);
}

} // namespace velmo
