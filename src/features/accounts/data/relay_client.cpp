/*
 * Builds relay requests over a fixed base URL, sends them through exchange and maps the answers to
 * results or the error kinds the header lists. _request assembles the URL, headers and JSON body.
 * _send adds the Bearer secret and returns a success's body as an optional object. For any other
 * status it reads "error" and "message" to choose RelayUnauthorized, RelayError or
 * HttpStatusError. The public calls wrap _send and parse the optional object into contract
 * records. registerInstallation bypasses _send because it carries no secret and maps no codes.
 */
#include "features/accounts/data/relay_client.h"

#include "core/container/service_container.h"
#include "features/accounts/data/service_endpoints.h"
#include "quillbase/connection/mail_auth_exception.h"

#include <QNetworkAccessManager>

namespace velmo {

namespace {

// The answer's JSON when it is marked as JSON and parses; otherwise (text, empty, broken) nothing.
std::optional<Json> jsonOf(const HttpResponse &response)
{
    // Used on error answers. A body that fails to parse gives nothing, so the caller falls back to
    // the status instead of a FormatError.
    if (!response.isJson() || response.body.trimmed().isEmpty())
        return std::nullopt;
    try {
        return json::parse(response.body);
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

// A success's body: a JSON object or nothing. A body marked as JSON that does not parse fails.
std::optional<Json> objectOfSuccess(const HttpResponse &response)
{
    // Unlike jsonOf, a FormatError from parsing propagates, so a 2xx that claims JSON but does not
    // parse fails the call. A JSON array or scalar gives nothing, as an empty body does.
    if (!response.isJson() || response.body.trimmed().isEmpty())
        return std::nullopt;
    Json value = json::parse(response.body);
    if (!value.is_object())
        return std::nullopt;
    return value;
}

const Json &requireAnswerObject(const std::optional<Json> &answer, const char *what)
{
    if (!answer)
        throw FormatError(QStringLiteral("relay %1: the answer is no JSON object").arg(QLatin1String(what)));
    return *answer;
}

// Holds the method and encoded path only, never host or query, e.g. "POST /v1/installations: HTTP
// 503".
QString statusDetail(const HttpRequest &request, const HttpResponse &response)
{
    return QStringLiteral("%1 %2: HTTP %3")
        .arg(QString::fromLatin1(request.method), request.url.path(QUrl::FullyEncoded))
        .arg(response.status);
}

} // namespace

// The verdict on the base is taken once here. A refused base does not fail construction; instead
// _requireUsableBase fails each call.
RelayClient::RelayClient(QUrl base, bool allowPlainLoopback, Clock &clock)
    : _base(std::move(base)),
      _baseUsable(isAcceptableServiceUrl(_base, allowPlainLoopback)),
      _clock(clock),
      _network(std::make_unique<QNetworkAccessManager>())
{
}

RelayClient::~RelayClient() = default;

void RelayClient::_requireUsableBase() const
{
    if (!_baseUsable)
        throw HttpTransportError(QStringLiteral("relay address is not an https origin: ") + _base.toString());
}

HttpRequest RelayClient::_request(QByteArray method, const QString &path, const std::optional<Json> &body,
                                  qint64 timeoutMs) const
{
    HttpRequest request;
    request.method = std::move(method);
    // The path arrives percent-encoded (ids are one encoded segment each) and must stay so.
    QString basePath = _base.path(QUrl::FullyEncoded);
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    request.url = _base;
    // StrictMode takes the already-encoded path as it stands instead of correcting it, so percent
    // escapes in ids are not encoded again.
    request.url.setPath(basePath + path, QUrl::StrictMode);
    request.headers.append({QByteArrayLiteral("User-Agent"), kUserAgent});
    if (body)
        request.body = json::dump(*body);
    // POST and PUT always declare JSON, even without a body. For example, startPairing's bodiless
    // POST still sends Content-Type with an empty payload.
    if (body || request.method == "POST" || request.method == "PUT")
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    request.timeoutMs = timeoutMs;
    return request;
}

QCoro::Task<std::optional<Json>> RelayClient::_send(QString secret, QByteArray method, QString path,
                                                    std::optional<Json> body, qint64 timeoutMs)
{
    _requireUsableBase();
    HttpRequest request = _request(std::move(method), path, body, timeoutMs);
    request.headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + secret.toUtf8()});
    // Nothing of `this` is touched after the wait: the client may go while a call is out.
    const HttpResponse response = co_await exchange(*_network, _clock, request);
    // Any 2xx returns here, including one with no body, which yields nothing.
    if (response.succeeded())
        co_return objectOfSuccess(response);

    const std::optional<Json> answer = jsonOf(response);
    const bool isObject = answer && answer->is_object();
    std::optional<QString> code;
    std::optional<QString> message;
    if (isObject) {
        code = json::optionalString(*answer, "error");
        message = json::optionalString(*answer, "message");
    }
    // A 401 without a body, or with any other code, means the secret was refused. A 401 with
    // "reauth_required" falls through to RelayError, so _withSecret does not re-register for it.
    // Worked cases: 404 {"error":"not_found"} gives RelayError("not_found", 404, none), and a 500
    // with an HTML body gives HttpStatusError(500).
    if (response.status == 401 && code != QLatin1String("reauth_required"))
        throw RelayUnauthorized();
    if (!code)
        throw HttpStatusError(response.status, statusDetail(request, response));
    throw RelayError(*code, response.status, message);
}

QCoro::Task<InstallationCredentials> RelayClient::registerInstallation(InstallationRegistration registration)
{
    _requireUsableBase();
    const HttpRequest request = _request("POST", RelayPaths::installations, registration.toJson(), kDefaultTimeoutMs);
    const HttpResponse response = co_await exchange(*_network, _clock, request);
    // Every non-2xx becomes HttpStatusError here, even when its body holds a code. A success
    // without an object body fails in requireAnswerObject.
    if (!response.succeeded())
        throw HttpStatusError(response.status, statusDetail(request, response));
    co_return InstallationCredentials::fromJson(requireAnswerObject(objectOfSuccess(response), "registration"));
}

QCoro::Task<> RelayClient::updatePushToken(QString secret, InstallationRegistration registration)
{
    co_await _send(std::move(secret), "PUT", RelayPaths::pushToken, registration.toJson());
}

QCoro::Task<QList<RelayAccountInfo>> RelayClient::accounts(QString secret)
{
    const std::optional<Json> answer = co_await _send(std::move(secret), "GET", RelayPaths::accounts);
    // No body, no object or no "accounts" is a list without mailboxes: the phone withdrew them all.
    QList<RelayAccountInfo> out;
    if (!answer)
        co_return out;
    const Json *list = json::field(*answer, "accounts");
    if (!list || list->is_null())
        co_return out;
    if (!list->is_array())
        throw FormatError(QStringLiteral("relay accounts: \"accounts\" is no list"));
    out.reserve(qsizetype(list->size()));
    for (const Json &entry : *list)
        out.append(RelayAccountInfo::fromJson(entry));
    co_return out;
}

QCoro::Task<QList<RelayBrowser>> RelayClient::browsers(QString secret)
{
    const std::optional<Json> answer = co_await _send(std::move(secret), "GET", RelayPaths::browsers);
    QList<RelayBrowser> out;
    if (!answer)
        co_return out;
    const Json *list = json::field(*answer, "browsers");
    if (!list || list->is_null())
        co_return out;
    if (!list->is_array())
        throw FormatError(QStringLiteral("relay browsers: \"browsers\" is no list"));
    for (const Json &entry : *list)
        out.append(RelayBrowser::fromJson(entry));
    co_return out;
}

QCoro::Task<> RelayClient::signOutBrowser(QString secret, QString id)
{
    co_await _send(std::move(secret), "DELETE", RelayPaths::browser(id));
}

QCoro::Task<> RelayClient::deleteAccount(QString secret, QString accountId)
{
    co_await _send(std::move(secret), "DELETE", RelayPaths::account(accountId));
}

QCoro::Task<OAuthAccess> RelayClient::accessToken(QString secret, QString accountId)
{
    std::optional<Json> answer;
    try {
        answer = co_await _send(std::move(secret), "POST", RelayPaths::accountAccessToken(accountId));
    } catch (const RelayError &e) {
        // Only these two codes become MailAuthException, which asks the user to sign in to the
        // mailbox again. Every other RelayError is rethrown unchanged.
        if (e.code() == QLatin1String("reauth_required") || e.code() == QLatin1String("not_found"))
            throw MailAuthException(QStringLiteral("Войдите в ящик снова"));
        throw;
    }
    co_return OAuthAccess::fromJson(requireAnswerObject(answer, "access token"));
}

QCoro::Task<> RelayClient::sendMail(QString secret, QString accountId, RelaySendRequest request)
{
    // Sending mail gets the longer kSendTimeoutMs (180 s), where most calls use 60 s.
    co_await _send(std::move(secret), "POST", RelayPaths::accountSend(accountId), request.toJson(), kSendTimeoutMs);
}

QCoro::Task<RelayPairing> RelayClient::startPairing(QString secret)
{
    const std::optional<Json> answer = co_await _send(std::move(secret), "POST", RelayPaths::pairings);
    co_return RelayPairing::fromJson(requireAnswerObject(answer, "pairing"));
}

QCoro::Task<RelayPairingStatus> RelayClient::pairingStatus(QString secret, QString id)
{
    const std::optional<Json> answer = co_await _send(std::move(secret), "GET", RelayPaths::pairing(id));
    co_return parseRelayPairingStatus(answer ? json::optionalString(*answer, "status") : std::nullopt);
}

QCoro::Task<Json> RelayClient::mailCall(QString secret, QString accountId, QString op, Json args, qint64 timeoutMs)
{
    Json body = Json::object();
    body["op"] = json::toStd(op);
    body["args"] = std::move(args);
    const std::optional<Json> answer =
        co_await _send(std::move(secret), "POST", RelayPaths::accountMail(accountId), std::move(body), timeoutMs);
    // No body and a missing "result" both give JSON null. A present "result" is returned whatever
    // its type.
    if (!answer)
        co_return Json(nullptr);
    const Json *result = json::field(*answer, "result");
    co_return result ? *result : Json(nullptr);
}

void provideRelayClient(ServiceContainer &container)
{
    // The client is built from ServiceEndpoints with the default system clock.
    container.provide<RelayClient>([](ServiceContainer &c) {
        const auto endpoints = c.get<ServiceEndpoints>();
        return std::make_shared<RelayClient>(endpoints->relayBase, endpoints->allowPlainLoopback);
    });
}

} // namespace velmo
