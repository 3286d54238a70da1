/*
 * Exchanges a Google refresh token for a new access token by POSTing a form to the configured
 * token endpoint. refresh goes through a SingleFlight keyed by refresh token, so concurrent
 * callers with the same token share one request. The shared request is queued on a SerialQueue, so
 * requests for different tokens run one at a time. _refreshNow checks the endpoint, sends the form
 * with a timeout, and turns the answer into a GoogleSecret or a typed error.
 */
#include "features/accounts/data/google_auth.h"

#include "core/container/service_container.h"
#include "core/json/json.h"
#include "features/accounts/data/http_exchange.h"
#include "quillbase/connection/mail_auth_exception.h"

#include <QNetworkAccessManager>
#include <QUrlQuery>

namespace velmo {

GoogleTokenMissing::GoogleTokenMissing() : VelmoError(QStringLiteral("Google не обновил токен"))
{
}

const QStringList &GoogleAuth::scopes()
{
    // Built once on first use and shared by every request.
    static const QStringList list{QStringLiteral("openid"), QStringLiteral("email"), QStringLiteral("profile"),
                                  QStringLiteral("https://mail.google.com/")};
    return list;
}

GoogleAuth::GoogleAuth(ServiceEndpoints endpoints, Clock &clock)
    : _endpoints(std::move(endpoints)), _clock(clock), _network(std::make_unique<QNetworkAccessManager>())
{
}

GoogleAuth::~GoogleAuth() = default;

QCoro::Task<GoogleSecret> GoogleAuth::refresh(GoogleSecret secret)
{
    const QString token = secret.refreshToken();
    // Captures this, so a flight must not outlive the GoogleAuth that started it.
    const std::function<QCoro::Task<GoogleSecret>()> start = [this, token] { return _serial(token); };
    const Completion<GoogleSecret> flight = _inFlight.run(token, start);
    co_return co_await flight;
}

QCoro::Task<GoogleSecret> GoogleAuth::_serial(QString refreshToken)
{
    std::function<QCoro::Task<GoogleSecret>()> operation = [this, refreshToken] { return _refreshNow(refreshToken); };
    co_return co_await _chain.run<GoogleSecret>(std::move(operation));
}

QCoro::Task<GoogleSecret> GoogleAuth::_refreshNow(QString refreshToken)
{
    // Checked before any request is built, so no token is sent to an endpoint that fails the
    // address check.
    if (!isAcceptableServiceUrl(_endpoints.googleTokenEndpoint, _endpoints.allowPlainLoopback))
        throw HttpTransportError(QStringLiteral("token endpoint is not an https address: ")
                                 + _endpoints.googleTokenEndpoint.toString());
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), refreshToken);
    form.addQueryItem(QStringLiteral("client_id"), _endpoints.googleClientId);
    form.addQueryItem(QStringLiteral("redirect_uri"), _endpoints.googleRedirectUri());
    form.addQueryItem(QStringLiteral("scope"), scopes().join(QLatin1Char(' ')));

    HttpRequest request;
    request.method = "POST";
    request.url = _endpoints.googleTokenEndpoint;
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded")});
    request.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
    // Form encoding by hand: QUrlQuery leaves "+" and "/" as they are, which a form decoder misreads.
    QByteArray body;
    // Decodes each item fully, then percent-encodes name and value, so "a+b/c" is sent as
    // "a%2Bb%2Fc".
    for (const auto &[name, value] : form.queryItems(QUrl::FullyDecoded)) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    request.body = body;
    request.timeoutMs = kRefreshTimeoutMs;

    Clock &clock = _clock;
    const HttpResponse response = co_await exchange(*_network, clock, request);
    std::optional<Json> answer;
    // A body that is not JSON, or is empty, leaves answer unset; a parse failure is also
    // swallowed, and the checks below pick the error.
    if (response.isJson() && !response.body.trimmed().isEmpty()) {
        try {
            answer = json::parse(response.body);
        } catch (const FormatError &) {
        }
    }
    if (!response.succeeded()) {
        // Only an "invalid_grant" error becomes MailAuthException; any other failed status is
        // reported with its HTTP code.
        if (answer && answer->is_object() && answer->value("error", Json()) == "invalid_grant")
            throw MailAuthException(QStringLiteral("Google не принял токен обновления"));
        throw HttpStatusError(response.status, QStringLiteral("Google token endpoint: HTTP %1").arg(response.status));
    }
    // A successful answer that is not a JSON object, or that lacks a non-empty access token
    // string, raises GoogleTokenMissing.
    if (!answer || !answer->is_object())
        throw GoogleTokenMissing();
    const Json *access = json::field(*answer, "access_token");
    if (!access || !access->is_string() || access->get<std::string>().empty())
        throw GoogleTokenMissing();
    const std::optional<QString> newRefresh = json::optionalString(*answer, "refresh_token");
    const Json *expiresIn = json::field(*answer, "expires_in");
    const qint64 now = clock.nowMs();
    // Without a numeric expires_in the token is treated as living 3,000,000 ms. With expires_in
    // 3599, expiry is now + 3,599,000 ms.
    qint64 expiresAt = now + kDefaultLifetimeMs;
    if (expiresIn && expiresIn->is_number())
        expiresAt = now + qint64(expiresIn->get<double>() * 1000.0);
    // A missing or empty refresh_token keeps the token that was sent.
    co_return GoogleSecret(json::toQString(access->get<std::string>()),
                           newRefresh && !newRefresh->isEmpty() ? *newRefresh : refreshToken, expiresAt);
}

// The GoogleAuth gets its own copy of the container's ServiceEndpoints and uses the default system
// clock.
void provideGoogleAuth(ServiceContainer &container)
{
    container.provide<GoogleAuth>(
        [](ServiceContainer &c) { return std::make_shared<GoogleAuth>(*c.get<ServiceEndpoints>()); });
}

} // namespace velmo
