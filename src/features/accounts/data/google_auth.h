#pragma once

// Refreshes the access token of a stored Google mailbox at Google's OAuth 2.0 token endpoint (the
// desktop never starts an interactive sign-in). One request per refresh token at a time; requests
// for different tokens run one after another; each waits at most 30 s for its answer.

#include "core/async/async.h"
#include "core/async/serial_queue.h"
#include "features/accounts/data/service_endpoints.h"
#include "features/accounts/domain/account_secret.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>

class QNetworkAccessManager;

namespace velmo {

class ServiceContainer;

// The token endpoint answered without an access token.
class GoogleTokenMissing : public VelmoError {
public:
    GoogleTokenMissing();
};

class GoogleAuth {
public:
    static constexpr qint64 kRefreshTimeoutMs = 30'000;
    // Assumed lifetime of a token whose answer gives none.
    static constexpr qint64 kDefaultLifetimeMs = 3'000'000;
    // openid, email, profile and full mail access (IMAP and SMTP), in this order.
    static const QStringList &scopes();

    explicit GoogleAuth(ServiceEndpoints endpoints, Clock &clock = Clock::system());
    ~GoogleAuth();
    GoogleAuth(const GoogleAuth &) = delete;
    GoogleAuth &operator=(const GoogleAuth &) = delete;

    // A new secret for one whose access token expired or was refused. Keeps the old refresh token
    // unless the answer brings a new one. Fails with TimeoutError after 30 s, MailAuthException
    // when Google refuses the refresh token ("invalid_grant"), GoogleTokenMissing, HttpStatusError
    // or a transport error; the caller's stored secret stays as it was.
    QCoro::Task<GoogleSecret> refresh(GoogleSecret secret);

    bool refreshing(const QString &refreshToken) const { return _inFlight.inFlight(refreshToken); }

private:
    QCoro::Task<GoogleSecret> _serial(QString refreshToken);
    QCoro::Task<GoogleSecret> _refreshNow(QString refreshToken);

    ServiceEndpoints _endpoints;
    Clock &_clock;
    std::unique_ptr<QNetworkAccessManager> _network;
    SerialQueue _chain;
    SingleFlight<QString, GoogleSecret> _inFlight;
};

// Registers GoogleAuth over the container's ServiceEndpoints.
void provideGoogleAuth(ServiceContainer &container);

} // namespace velmo
