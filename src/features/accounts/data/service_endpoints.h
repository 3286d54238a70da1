#pragma once

// Where the app's remote services are: the relay (whose origin also serves the pairing page and
// the web app) and Google's OAuth 2.0 endpoints for refreshing stored Google tokens. A real run
// uses the HTTPS defaults; tests override the whole record in the container to point at loopback
// fakes, and only there may a plain http loopback address be used.

#include <QString>
#include <QUrl>

namespace velmo {

class ServiceContainer;

struct ServiceEndpoints {
    QUrl relayBase; // also the web site of the pairing link
    QUrl googleAuthorizationEndpoint;
    QUrl googleTokenEndpoint;
    QString googleClientId; // the app's client id for installed apps
    bool allowPlainLoopback = false; // tests only: http://127.0.0.1:<port> is accepted

    static ServiceEndpoints defaults();
    // The client id reversed as a custom scheme, followed by ":/oauth2redirect".
    QString googleRedirectUri() const;
};

void provideServiceEndpoints(ServiceContainer &container);

} // namespace velmo
