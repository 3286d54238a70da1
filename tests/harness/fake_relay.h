#pragma once

// A fake of the relay service (and of an OAuth token endpoint) on loopback, started from
// fake_relay.py. The test controls go over plain blocking sockets, so calling them never runs
// the event loop under the code being tested.
//
//   velmo::test::FakeRelay relay;
//   QVERIFY2(relay.start(), qPrintable(relay.error()));
//   relay.inject({.method = "GET", .path = "/v1/installations/me/accounts", .status = 500});
//   ... point the client at relay.baseUrl() ...
//   QCOMPARE(relay.requests("POST", "/v1/installations").size(), 1);

#include "harness.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmo::test {

// One request as the fake received it.
struct RelayRequest {
    QString method;
    QByteArray path; // raw, exactly as on the request line (query included)
    QMap<QString, QString> headers; // lower-case names
    QByteArray body;

    QJsonValue json() const; // the body as JSON (undefined when it is none)
    bool hasHeader(const QString &name) const { return headers.contains(name.toLower()); }
    QString header(const QString &name) const { return headers.value(name.toLower()); }
};

// Answers matching requests in place of the fake's own route (before the bearer check).
struct RelayInjection {
    QString method; // empty: any
    QString path; // raw path, exact; empty: see pathPrefix
    QString pathPrefix; // raw path prefix; both empty: every path
    int status = 200;
    std::optional<QJsonValue> json; // body as JSON (default content type application/json)
    std::optional<QByteArray> body; // body as text (default content type text/plain)
    std::optional<QString> contentType; // set to "" to send no Content-Type at all
    double delaySeconds = 0; // wait before answering
    bool hang = false; // never answer; the connection stays open until the client gives up
    int times = 0; // 0: every matching request; n: the next n
};

class FakeRelay {
public:
    FakeRelay();
    ~FakeRelay();

    bool start();
    void stop();
    QString error() const { return _error; }

    // Back to the state at start: no valid secret, no registrations, accounts, pairings, rules
    // or recorded requests.
    bool reset();

    quint16 port() const;
    QUrl baseUrl() const; // http://127.0.0.1:<port>
    QUrl oauthTokenUrl() const; // <base>/oauth/token

    // Requests the relay and OAuth paths received (test controls are not recorded), oldest first;
    // with arguments only those of that method whose raw path starts with the prefix.
    QList<RelayRequest> requests() const;
    QList<RelayRequest> requests(const QString &method, const QString &pathPrefix) const;
    bool clearRequests();

    bool inject(const RelayInjection &rule);
    bool clearInjections();

    // The secret that the bearer check currently accepts (empty: none).
    QString secret() const;
    bool setSecret(const QString &secret);
    // The current secret stops working: the next authenticated request gets 401.
    bool rotateSecret();

    // The registration bodies POST /v1/installations received, oldest first.
    QJsonArray registrations() const;
    // The bodies PUT /v1/installations/me/push-token received.
    QJsonArray pushRegistrations() const;

    bool setAccounts(const QJsonArray &accounts);
    QJsonArray accounts() const;
    bool setBrowsers(const QJsonArray &browsers);
    QJsonArray browsers() const;
    // Approves a pairing the client opened; `accounts` join the relay's list.
    bool approvePairing(const QString &id, const QJsonArray &accounts = {});
    // Any JSON value as the pairing's "status"; an undefined value leaves "status" out.
    bool setPairingStatus(const QString &id, const QJsonValue &status);
    bool setMailResult(const QString &op, const QJsonValue &result);
    QJsonArray mailCalls() const;
    QJsonArray sent() const;

    // OAuth endpoint: refused refresh tokens (400 invalid_grant), answers without "expires_in",
    // a new refresh token in every answer.
    bool revokeRefreshToken(const QString &refreshToken);
    bool setOAuthOmitExpiry(bool omit);
    bool setOAuthNewRefreshToken(const QString &token);

    QJsonObject state() const;

    // One test control: method and path under /_test/, a JSON body. Returns the answer's JSON
    // object; on failure {"ok": false, "error"} and error() is set.
    QJsonObject control(const QByteArray &method, const QByteArray &path, const QJsonValue &body = {}) const;

private:
    ServerProcess _server;
    mutable QString _error;
};

} // namespace velmo::test
