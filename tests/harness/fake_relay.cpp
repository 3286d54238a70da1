#include "fake_relay.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QTcpSocket>

namespace velmo::test {

namespace {

// One bound for a whole control call: connecting, writing and reading all draw on the same
// deadline.
constexpr int kControlTimeoutMs = 10000;

QJsonObject failure(const QString &message)
{
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

// A missing "ok" counts as true, so {} is a success, while {"ok": true, "error": "x"} is a failure
// because any "error" key fails it.
bool isOk(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("ok")).toBool(true) && !answer.contains(QStringLiteral("error"));
}

} // namespace

QJsonValue RelayRequest::json() const
{
    // An empty body gives undefined rather than null, so a body that is literally "null" can still
    // be told apart.
    if (body.isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    QJsonParseError err;
    // Wrap, so that scalars parse too.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &err);
    // With the wrapping, a body of 42 is parsed as [42] and yields 42; anything that fails to
    // parse gives undefined.
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return QJsonValue(QJsonValue::Undefined);
    return doc.array().at(0);
}

FakeRelay::FakeRelay() = default;

FakeRelay::~FakeRelay()
{
    stop();
}

bool FakeRelay::start()
{
    _error.clear();
    // Waits up to 30 s for the script's ready line; on failure the ServerProcess error is copied
    // into error().
    if (!_server.start(QStringLiteral("fake_relay.py"), QStringLiteral("velmo-relay-"), {}, 30000)) {
        _error = _server.error();
        return false;
    }
    return true;
}

void FakeRelay::stop()
{
    _server.stop();
}

quint16 FakeRelay::port() const
{
    // With no ready line (never started, or start failed) this gives 0.
    return quint16(_server.ready().value(QStringLiteral("port")).toInt());
}

QUrl FakeRelay::baseUrl() const
{
    return QUrl(_server.ready().value(QStringLiteral("base")).toString());
}

QUrl FakeRelay::oauthTokenUrl() const
{
    return QUrl(_server.ready().value(QStringLiteral("oauth_token_url")).toString());
}

QJsonObject FakeRelay::control(const QByteArray &method, const QByteArray &path, const QJsonValue &body) const
{
    // stop() leaves the old ready line in place, so port() would still answer; this check keeps a
    // control from going to a port nobody serves.
    if (!_server.isRunning()) {
        _error = QStringLiteral("the fake relay is not running");
        return failure(_error);
    }
    QByteArray payload;
    // Only objects and arrays are sent; any other value, including the default undefined, gives an
    // empty payload and Content-Length 0.
    if (body.isObject())
        payload = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    else if (body.isArray())
        payload = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port());
    QDeadlineTimer deadline(kControlTimeoutMs);
    if (!socket.waitForConnected(int(deadline.remainingTime()))) {
        _error = QStringLiteral("fake relay control: %1").arg(socket.errorString());
        return failure(_error);
    }
    // The path is appended raw after /_test/, so callers percent-encode variable parts.
    // Connection: close lets the read loop below end when the server closes.
    QByteArray request = method + " /_test/" + path
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
          "Content-Type: application/json\r\nContent-Length: "
        + QByteArray::number(payload.size()) + "\r\n\r\n" + payload;
    socket.write(request);
    // Flushes until nothing is left or a wait fails; qMax keeps every wait bound positive even
    // once the deadline has passed.
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(int(qMax<qint64>(deadline.remainingTime(), 1)))) {
    }
    QByteArray response;
    while (!deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1))))
            break; // closed (Connection: close) or out of time
        response += socket.readAll();
    }
    // Picks up any bytes that arrived together with the close.
    response += socket.readAll();
    // The blank line between headers and body; without one there is no usable answer.
    const qsizetype split = response.indexOf("\r\n\r\n");
    if (split < 0) {
        _error = QStringLiteral("fake relay control %1 %2: no answer")
                     .arg(QString::fromLatin1(method), QString::fromLatin1(path));
        return failure(_error);
    }
    const QByteArray statusLine = response.left(response.indexOf("\r\n"));
    const QByteArray content = response.mid(split + 4);
    const QJsonDocument doc = QJsonDocument::fromJson(content);
    // The status is matched as a substring, so "HTTP/1.1 200 OK" passes and "HTTP/1.1 404 Not
    // Found" fails. The body must also parse as a JSON object; the error keeps at most 500 bytes
    // of it.
    if (!statusLine.contains(" 200 ") || !doc.isObject()) {
        _error = QStringLiteral("fake relay control %1 %2: %3 %4")
                     .arg(QString::fromLatin1(method), QString::fromLatin1(path), QString::fromLatin1(statusLine),
                          QString::fromUtf8(content.left(500)));
        return failure(_error);
    }
    return doc.object();
}

QList<RelayRequest> FakeRelay::requests() const
{
    QList<RelayRequest> out;
    // A failed control has no "requests" key, so the list comes back empty; only error() tells
    // that apart from no requests.
    const QJsonArray all = control("GET", "requests").value(QStringLiteral("requests")).toArray();
    for (const QJsonValue &v : all) {
        const QJsonObject o = v.toObject();
        RelayRequest r;
        r.method = o.value(QStringLiteral("method")).toString();
        r.path = o.value(QStringLiteral("path")).toString().toLatin1();
        const QJsonObject headers = o.value(QStringLiteral("headers")).toObject();
        // Names are lower-cased to match hasHeader() and header(); two names differing only in
        // case collapse, and the later one in key order wins.
        for (auto it = headers.begin(); it != headers.end(); ++it)
            r.headers.insert(it.key().toLower(), it.value().toString());
        // The body travels as base64, so arbitrary bytes survive the JSON.
        r.body = QByteArray::fromBase64(o.value(QStringLiteral("body_b64")).toString().toLatin1());
        out.append(r);
    }
    return out;
}

QList<RelayRequest> FakeRelay::requests(const QString &method, const QString &pathPrefix) const
{
    QList<RelayRequest> out;
    // Fetches the full list again on each call. The method is compared exactly, and the prefix is
    // checked against the raw path with its query, so "/v1/installations" also matches
    // "/v1/installations/me/push-token".
    for (const RelayRequest &r : requests())
        if (r.method == method && r.path.startsWith(pathPrefix.toLatin1()))
            out.append(r);
    return out;
}

bool FakeRelay::reset()
{
    return isOk(control("POST", "reset"));
}

bool FakeRelay::clearRequests()
{
    return isOk(control("POST", "clear-requests"));
}

bool FakeRelay::inject(const RelayInjection &rule)
{
    // Empty strings are left out, so the fake treats that field as matching anything.
    QJsonObject o;
    if (!rule.method.isEmpty())
        o.insert(QStringLiteral("method"), rule.method);
    if (!rule.path.isEmpty())
        o.insert(QStringLiteral("path"), rule.path);
    if (!rule.pathPrefix.isEmpty())
        o.insert(QStringLiteral("path_prefix"), rule.pathPrefix);
    o.insert(QStringLiteral("status"), rule.status);
    // If both json and body are set, only json is sent.
    if (rule.json)
        o.insert(QStringLiteral("json"), *rule.json);
    else if (rule.body)
        o.insert(QStringLiteral("body"), QString::fromUtf8(*rule.body));
    // Sent even when it holds "", which the fake takes as "no Content-Type".
    if (rule.contentType)
        o.insert(QStringLiteral("content_type"), *rule.contentType);
    // Zero values are omitted: no delay, and every matching request.
    if (rule.delaySeconds > 0)
        o.insert(QStringLiteral("delay"), rule.delaySeconds);
    if (rule.hang)
        o.insert(QStringLiteral("hang"), true);
    if (rule.times > 0)
        o.insert(QStringLiteral("times"), rule.times);
    return isOk(control("POST", "inject", o));
}

bool FakeRelay::clearInjections()
{
    return isOk(control("POST", "clear-injections"));
}

QString FakeRelay::secret() const
{
    return state().value(QStringLiteral("secret")).toString();
}

bool FakeRelay::setSecret(const QString &secret)
{
    return isOk(control("POST", "secret", QJsonObject{{QStringLiteral("secret"), secret}}));
}

bool FakeRelay::rotateSecret()
{
    return isOk(control("POST", "rotate-secret"));
}

QJsonArray FakeRelay::registrations() const
{
    return state().value(QStringLiteral("registrations")).toArray();
}

QJsonArray FakeRelay::pushRegistrations() const
{
    return state().value(QStringLiteral("push_registrations")).toArray();
}

bool FakeRelay::setAccounts(const QJsonArray &accounts)
{
    return isOk(control("POST", "accounts", QJsonObject{{QStringLiteral("accounts"), accounts}}));
}

QJsonArray FakeRelay::accounts() const
{
    return state().value(QStringLiteral("accounts")).toArray();
}

bool FakeRelay::setBrowsers(const QJsonArray &browsers)
{
    return isOk(control("POST", "browsers", QJsonObject{{QStringLiteral("browsers"), browsers}}));
}

QJsonArray FakeRelay::browsers() const
{
    return state().value(QStringLiteral("browsers")).toArray();
}

bool FakeRelay::approvePairing(const QString &id, const QJsonArray &accounts)
{
    // The id is percent-encoded because control() puts the path raw on the request line; "a b"
    // becomes "pairings/a%20b/approve".
    return isOk(control("POST", "pairings/" + QUrl::toPercentEncoding(id) + "/approve",
                        QJsonObject{{QStringLiteral("accounts"), accounts}}));
}

bool FakeRelay::setPairingStatus(const QString &id, const QJsonValue &status)
{
    QJsonObject body;
    // Only undefined is left out; null and every other value are sent as "status".
    if (!status.isUndefined())
        body.insert(QStringLiteral("status"), status);
    return isOk(control("POST", "pairings/" + QUrl::toPercentEncoding(id) + "/status", body));
}

bool FakeRelay::setMailResult(const QString &op, const QJsonValue &result)
{
    return isOk(
        control("POST", "mail-result", QJsonObject{{QStringLiteral("op"), op}, {QStringLiteral("result"), result}}));
}

QJsonArray FakeRelay::mailCalls() const
{
    return state().value(QStringLiteral("mail_calls")).toArray();
}

QJsonArray FakeRelay::sent() const
{
    return state().value(QStringLiteral("sent")).toArray();
}

bool FakeRelay::revokeRefreshToken(const QString &refreshToken)
{
    // The refresh token goes as a one-element "revoke" array.
    return isOk(control("POST", "oauth", QJsonObject{{QStringLiteral("revoke"), QJsonArray{refreshToken}}}));
}

bool FakeRelay::setOAuthOmitExpiry(bool omit)
{
    return isOk(control("POST", "oauth", QJsonObject{{QStringLiteral("omit_expiry"), omit}}));
}

bool FakeRelay::setOAuthNewRefreshToken(const QString &token)
{
    return isOk(control("POST", "oauth", QJsonObject{{QStringLiteral("new_refresh_token"), token}}));
}

QJsonObject FakeRelay::state() const
{
    // On failure this is the failure object, so the getters built on it return empty strings or
    // arrays.
    return control("GET", "state");
}

} // namespace velmo::test
