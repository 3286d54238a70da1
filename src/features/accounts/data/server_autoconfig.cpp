/*
 * Looks up a mail domain's IMAP and SMTP servers by fetching clientConfig XML documents over HTTPS
 * and parsing them. lookup derives the ASCII domain with domainOf, fills in each URL pattern in
 * turn, awaits fetch, and returns the first document that parse accepts. fetch limits size,
 * redirects and scheme, while parse walks the emailProvider entries through readServer. The reply
 * in flight is kept in _current so abort can cut it short, and _aborted, reset at the start of
 * each lookup, stops the loop before the next source.
 */
#include "features/accounts/data/server_autoconfig.h"

#include "features/accounts/data/accounts_log.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QUrl>
#include <QXmlStreamReader>

namespace velmo {

namespace {

// Frees a reply through the event loop with deleteLater rather than deleting it directly while Qt
// may still be delivering its signals; a null pointer is ignored.
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};

// Compared trimmed and case-insensitively; any value other than SSL or STARTTLS, an absent or
// empty one included, counts as plain.
AutoconfigSocketType socketTypeOf(const QString &text)
{
    const QString t = text.trimmed().toUpper();
    if (t == u"SSL")
        return AutoconfigSocketType::ssl;
    if (t == u"STARTTLS")
        return AutoconfigSocketType::starttls;
    return AutoconfigSocketType::plain;
}

// Only the two exact placeholders are recognised, trimmed but case-sensitive; a literal login name
// or any other placeholder gives other.
AutoconfigUsernameType usernameTypeOf(const QString &text)
{
    const QString t = text.trimmed();
    if (t == u"%EMAILADDRESS%")
        return AutoconfigUsernameType::emailAddress;
    if (t == u"%EMAILLOCALPART%")
        return AutoconfigUsernameType::localPart;
    return AutoconfigUsernameType::other;
}

// Accepts dot-separated labels of letters, digits and inner hyphens, at most 253 characters in
// all: "imap.example.com" passes, while "-a.com", "a..com" and "a_b.com" fail.
bool isHostName(const QString &host)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?"
                                                           "(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$"));
    return host.size() <= 253 && pattern.match(host).hasMatch();
}

// One <incomingServer> or <outgoingServer>; the reader stands on its start element.
std::optional<AutoconfigServer> readServer(QXmlStreamReader &xml, const QString &domain)
{
    AutoconfigServer server;
    QString host;
    QString port;
    // Unknown children are skipped whole, so the loop ends on this server's end element and the
    // caller's reader stays in step; a repeated child overwrites the earlier value.
    while (xml.readNextStartElement()) {
        const auto name = xml.name();
        if (name == u"hostname")
            host = xml.readElementText().trimmed();
        else if (name == u"port")
            port = xml.readElementText().trimmed();
        else if (name == u"socketType")
            server.socketType = socketTypeOf(xml.readElementText());
        else if (name == u"username")
            server.usernameType = usernameTypeOf(xml.readElementText());
        else
            xml.skipCurrentElement();
    }
    // Filled in before validation, so "mail.%EMAILDOMAIN%" with domain "example.com" becomes
    // "mail.example.com" and then passes the host check.
    host.replace(QStringLiteral("%EMAILDOMAIN%"), domain);
    bool ok = false;
    const int number = port.toInt(&ok);
    // A missing or non-numeric port, one outside 1..65535, or a host that is not a plain host name
    // rejects the whole server; "993" passes, while "0" and "70000" do not.
    if (!ok || number < 1 || number > 65535 || !isHostName(host))
        return std::nullopt;
    server.host = host.toLower();
    server.port = number;
    return server;
}

} // namespace

// Asked in this order: the domain's autoconfig subdomain with the percent-encoded address as its
// query, the domain's well-known path, then a public per-domain database.
QStringList ServerAutoconfigOptions::defaultLookupUrls()
{
    return {
        QStringLiteral("https://autoconfig.{domain}/mail/config-v1.1.xml?emailaddress={address}"),
        QStringLiteral("https://{domain}/.well-known/autoconfig/mail/config-v1.1.xml"),
        QStringLiteral("https://autoconfig.thunderbird.net/v1.1/{domain}"),
    };
}

ServerAutoconfig::ServerAutoconfig(ServerAutoconfigOptions options)
    : _options(std::move(options)), _network(std::make_unique<QNetworkAccessManager>())
{
    // Manager-wide policy: a redirect that would go from HTTPS to HTTP is not followed; fetch sets
    // the same policy again on each request.
    _network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

ServerAutoconfig::~ServerAutoconfig() = default;

std::optional<QString> ServerAutoconfig::domainOf(const QString &address)
{
    const QString trimmed = address.trimmed();
    const qsizetype at = trimmed.lastIndexOf(u'@');
    if (at <= 0 || at == trimmed.size() - 1)
        return std::nullopt;
    const QString ascii = QString::fromLatin1(QUrl::toAce(trimmed.mid(at + 1).toLower()));
    if (ascii.isEmpty() || !ascii.contains(u'.') || !isHostName(ascii))
        return std::nullopt;
    return ascii;
}

std::optional<AutoconfigResult> ServerAutoconfig::parse(const QByteArray &xmlText, const QString &address)
{
    // The address is used only for its domain, which fills %EMAILDOMAIN%; an address without a
    // valid domain rejects every document.
    const std::optional<QString> domain = domainOf(address);
    if (!domain)
        return std::nullopt;
    QXmlStreamReader xml(xmlText);
    // The root must be clientConfig; its children other than emailProvider are skipped.
    if (!xml.readNextStartElement() || xml.name() != u"clientConfig")
        return std::nullopt;
    AutoconfigResult result;
    bool anyServer = false;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"emailProvider") {
            xml.skipCurrentElement();
            continue;
        }
        while (xml.readNextStartElement()) {
            const auto name = xml.name();
            // Read before readServer moves the reader off the start element, and compared trimmed
            // and lower-cased, so " IMAP " counts as imap.
            const QString type = xml.attributes().value(QStringLiteral("type")).toString().trimmed().toLower();
            if (name == u"incomingServer" || name == u"outgoingServer") {
                const bool incoming = name == u"incomingServer";
                std::optional<AutoconfigServer> server = readServer(xml, *domain);
                // readServer has already consumed the rejected element, so moving on keeps the
                // reader in step.
                if (!server)
                    continue;
                // Any valid server makes the document acceptable, even one of another type that
                // fills neither slot, so such a document yields a result with both slots empty.
                anyServer = true;
                // The first usable server of each kind wins; later ones, in this emailProvider or
                // a later one, are ignored.
                if (incoming && type == u"imap" && !result.imap)
                    result.imap = server;
                else if (!incoming && type == u"smtp" && !result.smtp)
                    result.smtp = server;
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    // Malformed XML anywhere, even after a valid server, discards the whole document.
    if (xml.hasError() || !anyServer)
        return std::nullopt;
    return result;
}

QCoro::Task<std::optional<AutoconfigResult>> ServerAutoconfig::lookup(QString address)
{
    // Reset for each lookup, so an abort issued before this call does not cancel it.
    _aborted = false;
    const std::optional<QString> domain = domainOf(address);
    if (!domain)
        co_return std::nullopt;
    const QString encodedAddress = QString::fromLatin1(QUrl::toPercentEncoding(address.trimmed()));
    // pattern is a per-iteration copy, so filling in placeholders leaves the stored options
    // unchanged; _aborted is checked before each source, so an abort during a fetch also skips the
    // remaining ones.
    for (QString pattern : _options.lookupUrls) {
        if (_aborted)
            co_return std::nullopt;
        pattern.replace(QStringLiteral("{domain}"), *domain).replace(QStringLiteral("{address}"), encodedAddress);
        // A pattern that becomes an invalid URL under strict parsing, or that uses any scheme
        // other than https, is skipped without a request.
        const QUrl url(pattern, QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != u"https")
            continue;
        std::optional<QByteArray> document = co_await fetch(url);
        if (!document)
            continue;
        if (std::optional<AutoconfigResult> result = parse(*document, address)) {
            // Logged without the query, which in the first default pattern carries the address.
            qCDebug(lcAccounts).noquote() << "autoconfig found at" << url.toDisplayString(QUrl::RemoveQuery);
            co_return result;
        }
        qCDebug(lcAccounts).noquote() << "autoconfig: no client configuration at"
                                      << url.toDisplayString(QUrl::RemoveQuery);
    }
    co_return std::nullopt;
}

void ServerAutoconfig::abort()
{
    // Aborts the reply in flight, if any; _current is a QPointer, so it is null once the reply is
    // destroyed or fetch has cleared it.
    _aborted = true;
    if (_current)
        _current->abort();
}

QCoro::Task<std::optional<QByteArray>> ServerAutoconfig::fetch(QUrl url)
{
    QNetworkRequest request(url);
    // At most three redirects, each refused if it would leave HTTPS.
    request.setMaximumRedirectsAllowed(3);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Starts from the system default and only adds CAs, so certificate verification stays on.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!_options.extraCaCertificates.isEmpty())
        tls.addCaCertificates(_options.extraCaCertificates);
    request.setSslConfiguration(tls);

    // Owned here, so the reply is released with deleteLater on every exit from the coroutine.
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(_network->get(request));
    _current = reply.get();
    QNetworkReply *raw = reply.get();
    // Aborts once more than kMaxDocumentBytes (512 KiB) have arrived; the reply is the
    // connection's context, so the connection ends with it, and an aborted reply finishes with an
    // error that yields none below.
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw](qint64 received, qint64) {
        if (received > kMaxDocumentBytes)
            raw->abort();
    });
    co_await qCoro(raw).waitForFinished();
    // Cleared after the wait so that a later abort does not touch a finished reply.
    _current = nullptr;

    const QString shown = url.toDisplayString(QUrl::RemoveQuery);
    if (raw->error() != QNetworkReply::NoError) {
        qCDebug(lcAccounts).noquote() << "autoconfig:" << shown << raw->errorString();
        co_return std::nullopt;
    }
    // Checks the final URL after any redirects, in addition to the redirect policy.
    if (raw->url().scheme() != u"https")
        co_return std::nullopt;
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        qCDebug(lcAccounts).noquote() << "autoconfig:" << shown << "HTTP" << status;
        co_return std::nullopt;
    }
    QByteArray body = raw->readAll();
    // A body over the limit yields none even when the progress check did not abort the reply.
    if (body.size() > kMaxDocumentBytes)
        co_return std::nullopt;
    co_return body;
}

} // namespace velmo
