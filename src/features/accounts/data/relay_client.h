#pragma once

// The one HTTP client of the relay service. It keeps no state beyond its network access: every
// authenticated call takes the installation secret (the registrar supplies it) and sends it as
// "Authorization: Bearer <secret>". Failures arrive as:
//   RelayUnauthorized  HTTP 401 with any code but "reauth_required" (the secret was rejected)
//   RelayError         an error answer carrying {"error": code, "message"?}
//   HttpStatusError    an error answer without a code (register: every error answer)
//   TimeoutError       no whole answer within the call's limit (the request is aborted)
//   TlsError, HttpTransportError   no HTTP answer at all
//   FormatError        an answer that is not the record the call expects

#include "core/async/clock.h"
#include "core/json/json.h"
#include "features/accounts/data/http_exchange.h"
#include "quillbase/relay/relay_contract.h"
#include "quillbase/relay/relay_error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace velmo {

class ServiceContainer;

class RelayClient {
public:
    static inline const QByteArray kUserAgent = QByteArrayLiteral("Velmo/desktop (Windows)");
    // Calls whose own limit is not fixed otherwise, registration included: one stalled request must
    // not hold up the registration or the relay-account refresh for the whole run.
    static constexpr qint64 kDefaultTimeoutMs = 60'000;
    static constexpr qint64 kSendTimeoutMs = 180'000;

    // `base`: the relay's origin; it must be https unless `allowPlainLoopback` (tests) and the
    // host is a loopback address. A base that is neither fails every call with HttpTransportError.
    explicit RelayClient(QUrl base, bool allowPlainLoopback = false, Clock &clock = Clock::system());
    ~RelayClient();
    RelayClient(const RelayClient &) = delete;
    RelayClient &operator=(const RelayClient &) = delete;

    const QUrl &base() const { return _base; }

    // POST /v1/installations without Authorization. Its failures are never mapped.
    QCoro::Task<InstallationCredentials> registerInstallation(InstallationRegistration registration);
    QCoro::Task<> updatePushToken(QString secret, InstallationRegistration registration);
    // No body, {} or a null "accounts" gives an empty list (the relay holds no mailbox for us any
    // more); an "accounts" that is no list, or an entry that is no account, fails with FormatError.
    QCoro::Task<QList<RelayAccountInfo>> accounts(QString secret);
    // No body or no "browsers" gives an empty list.
    QCoro::Task<QList<RelayBrowser>> browsers(QString secret);
    QCoro::Task<> signOutBrowser(QString secret, QString id);
    QCoro::Task<> deleteAccount(QString secret, QString accountId);
    // "reauth_required" and "not_found" become MailAuthException "Войдите в ящик снова".
    QCoro::Task<OAuthAccess> accessToken(QString secret, QString accountId);
    QCoro::Task<> sendMail(QString secret, QString accountId, RelaySendRequest request);
    QCoro::Task<RelayPairing> startPairing(QString secret);
    // No body, no "status" or an unknown one gives expired.
    QCoro::Task<RelayPairingStatus> pairingStatus(QString secret, QString id);
    // {"op", "args"}; the answer's "result" (null when absent). `timeoutMs` bounds the whole call.
    QCoro::Task<Json> mailCall(QString secret, QString accountId, QString op, Json args, qint64 timeoutMs);

    // Every authenticated call: the decoded answer when it is a JSON object, else nothing.
    QCoro::Task<std::optional<Json>> _send(QString secret, QByteArray method, QString path,
                                           std::optional<Json> body = std::nullopt,
                                           qint64 timeoutMs = kDefaultTimeoutMs);

private:
    HttpRequest _request(QByteArray method, const QString &path, const std::optional<Json> &body,
                         qint64 timeoutMs) const;
    void _requireUsableBase() const;

    QUrl _base;
    bool _baseUsable;
    Clock &_clock;
    std::unique_ptr<QNetworkAccessManager> _network;
};

// Registers RelayClient over ServiceEndpoints::relayBase.
void provideRelayClient(ServiceContainer &container);

} // namespace velmo
