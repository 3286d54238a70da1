#pragma once

// Server autoconfiguration: finds the IMAP and SMTP servers of a mail domain from the standard
// autoconfig documents (clientConfig XML, version 1.1). Asked in order: the domain's own autoconfig
// host, the domain's well-known path, then the public ISP database. HTTPS only; certificates are
// always verified (tests add their own CA, nothing turns checks off).

#include "core/async/clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QNetworkReply;

namespace velmo {

enum class AutoconfigSocketType { ssl, starttls, plain };
enum class AutoconfigUsernameType { emailAddress, localPart, other };

struct AutoconfigServer {
    QString host;
    int port = 0;
    AutoconfigSocketType socketType = AutoconfigSocketType::plain;
    AutoconfigUsernameType usernameType = AutoconfigUsernameType::other;

    friend bool operator==(const AutoconfigServer &, const AutoconfigServer &) = default;
};

// The preferred (first listed usable) server of each kind.
struct AutoconfigResult {
    std::optional<AutoconfigServer> imap;
    std::optional<AutoconfigServer> smtp;

    friend bool operator==(const AutoconfigResult &, const AutoconfigResult &) = default;
};

struct ServerAutoconfigOptions {
    // Document addresses in the order they are asked; "{domain}" becomes the address's domain
    // (ASCII form) and "{address}" the percent-encoded address. Addresses that are not https are
    // never asked.
    QStringList lookupUrls = defaultLookupUrls();
    // Test-only: CAs trusted beside the system's.
    QList<QSslCertificate> extraCaCertificates;

    static QStringList defaultLookupUrls();
};

class ServerAutoconfig {
public:
    static constexpr qint64 kMaxDocumentBytes = 512 * 1024;

    explicit ServerAutoconfig(ServerAutoconfigOptions options = {});
    virtual ~ServerAutoconfig();

    // The first document found for the address's domain, or none. A source that fails (no answer,
    // an error status, a document that is not a client configuration) is passed over.
    virtual QCoro::Task<std::optional<AutoconfigResult>> lookup(QString address);
    // Stops the running lookup at once; it then answers none.
    virtual void abort();

    // Reads one clientConfig document. None when it is not one or lists no usable server.
    static std::optional<AutoconfigResult> parse(const QByteArray &xml, const QString &address);
    // The lower-case ASCII domain of an address, or none when it cannot be a mail domain.
    static std::optional<QString> domainOf(const QString &address);

    const ServerAutoconfigOptions &options() const { return _options; }

private:
    QCoro::Task<std::optional<QByteArray>> fetch(QUrl url);

    ServerAutoconfigOptions _options;
    std::unique_ptr<QNetworkAccessManager> _network;
    QPointer<QNetworkReply> _current;
    bool _aborted = false;
};

} // namespace velmo
