/*
 * Holds the built-in service endpoints and derives the Google OAuth redirect URI from the client
 * id; provideServiceEndpoints registers a factory that gives the container a new copy of the
 * defaults.
 */
#include "features/accounts/data/service_endpoints.h"

#include "core/container/service_container.h"

#include <QStringList>

#include <algorithm>

namespace velmo {

ServiceEndpoints ServiceEndpoints::defaults()
{
    ServiceEndpoints e;
    // allowPlainLoopback keeps its false default here.
    e.relayBase = QUrl(QStringLiteral("https://velmo.dovra.ru"));
    e.googleAuthorizationEndpoint = QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
    e.googleTokenEndpoint = QUrl(QStringLiteral("https://oauth2.googleapis.com/token"));
    e.googleClientId = QStringLiteral("velmo-desktop.apps.googleusercontent.com");
    return e;
}

QString ServiceEndpoints::googleRedirectUri() const
{
    // Reverses the dot-separated parts of the client id, so "a.b.c" becomes
    // "c.b.a:/oauth2redirect".
    QStringList parts = googleClientId.split(QLatin1Char('.'));
    std::reverse(parts.begin(), parts.end());
    return parts.join(QLatin1Char('.')) + QStringLiteral(":/oauth2redirect");
}

void provideServiceEndpoints(ServiceContainer &container)
{
    container.provide<ServiceEndpoints>(
        [](ServiceContainer &) { return std::make_shared<ServiceEndpoints>(ServiceEndpoints::defaults()); });
}

} // namespace velmo
