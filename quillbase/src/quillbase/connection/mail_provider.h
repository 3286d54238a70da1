#pragma once

#include "quillbase/connection/auth_method.h"
#include "quillbase/connection/server_endpoint.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmo {

// The consumer mail providers known by name, each carrying its row of the provider table.
// A MailProvider is a small value: copy it, compare it, or switch on kind().
class MailProvider {
public:
    // Table order: forEmail() returns the first provider that serves a domain.
    enum Kind { gmail, mailru, yandex, icloud, rambler, custom };

    MailProvider(Kind kind = custom) noexcept : _kind(kind) {} // NOLINT: implicit on purpose
    Kind kind() const noexcept { return _kind; }

    // Wire string stored in accounts and relay records; equals the member's name.
    const QString &id() const;
    // Name shown to the user.
    const QString &title() const;
    // The mail domains served, lower case, no duplicates.
    const QStringList &domains() const;
    const std::optional<ServerEndpoint> &imap() const;
    const std::optional<ServerEndpoint> &smtp() const;
    AuthMethod auth() const;
    // The provider's page for app passwords.
    const std::optional<QString> &appPasswordUrl() const;
    // The provider's settings page that allows mail programs.
    const std::optional<QString> &mailAppsUrl() const;
    // The server files a copy of sent mail itself; the client does not append one.
    bool sentCopyByServer() const;
    // Labels and thread ids in fetches, X-GM-RAW search, \All as archive.
    bool gmailExtensions() const;
    // The login name is the part of the address before "@".
    bool usernameIsLocalPart() const;

    // Every provider in table order.
    static const QList<MailProvider> &values();
    // The provider whose id equals the text; anything else, absent included, gives custom.
    static MailProvider parse(const std::optional<QString> &id);
    // The first provider in table order serving the (trimmed, lower-cased) text after the last "@".
    static MailProvider forEmail(const QString &address);
    // The login name for an address at this provider.
    QString usernameFor(const QString &address) const;

    friend bool operator==(MailProvider a, MailProvider b) noexcept { return a._kind == b._kind; }

private:
    Kind _kind;
};

inline size_t qHash(MailProvider provider, size_t seed = 0) noexcept
{
    return ::qHash(int(provider.kind()), seed);
}

} // namespace velmo
