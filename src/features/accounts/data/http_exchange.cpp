/*
 * Turns an HttpRequest into a QNetworkReply, waits for the whole reply under a clock-driven limit,
 * and turns what came back into an HttpResponse or a typed error. The request's method picks the
 * access-manager call. A Completion is set by the reply's finished or destroyed signal, and
 * withTimeout races it against the clock, aborting the reply when the limit passes. Any HTTP
 * status, error statuses included, comes back as a response. Only a missing status, or a 2xx whose
 * transfer still reported an error, throws.
 */
#include "features/accounts/data/http_exchange.h"

#include "core/async/async.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace velmo {

HttpStatusError::HttpStatusError(int status, QString detail) : HttpTransportError(std::move(detail)), _status(status)
{
}

bool HttpResponse::isJson() const
{
    // Only the media type before the first ';' counts, lower-cased. So "Application/Problem+JSON;
    // charset=utf-8" becomes "application/problem+json" and passes the +json rule. An empty
    // contentType gives an empty type, which is false.
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    return type == "application/json" || (type.startsWith("application/") && type.endsWith("+json"));
}

bool isAcceptableServiceUrl(const QUrl &url, bool allowPlainLoopback)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (!allowPlainLoopback || scheme != QLatin1String("http"))
        return false;
    const QHostAddress address(url.host());
    return url.host() == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
}

namespace {

QCoro::Task<> waitFor(Completion<> done)
{
    co_await done;
}

QString describe(const HttpRequest &request)
{
    // The path only: query strings may carry more than a log should hold.
    return QString::fromLatin1(request.method) + QLatin1Char(' ')
        + request.url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::FullyEncoded);
}

} // namespace

QCoro::Task<HttpResponse> exchange(QNetworkAccessManager &network, Clock &clock, HttpRequest request)
{
    QNetworkRequest req(request.url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto &[name, value] : request.headers)
        req.setRawHeader(name, value);

    QPointer<QNetworkReply> reply;
    const QByteArray &method = request.method;
    // DELETE with a body goes through sendCustomRequest, since deleteResource sends none. Any verb
    // not listed goes the same way. An absent body is sent as an empty one.
    if (method == "GET")
        reply = network.get(req);
    else if (method == "POST")
        reply = network.post(req, request.body.value_or(QByteArray()));
    else if (method == "PUT")
        reply = network.put(req, request.body.value_or(QByteArray()));
    else if (method == "DELETE" && !request.body)
        reply = network.deleteResource(req);
    else
        reply = network.sendCustomRequest(req, method, request.body.value_or(QByteArray()));

    Completion<> done;
    QObject::connect(reply, &QNetworkReply::finished, reply, [done]() mutable { done.setValue(); });
    // The access manager deletes its replies when it goes; the waiter must not hang then.
    QObject::connect(reply, &QObject::destroyed, [done]() mutable { done.setValue(); });

    std::function<void()> abort = [reply] {
        if (reply)
            reply->abort();
    };
    // Coroutine rule 1 (README, "Coroutine rules"): built apart from the co_await.
    QCoro::Task<> bounded =
        withTimeout<void>(clock, request.timeoutMs, waitFor(done), std::move(abort),
                          describe(request) + QStringLiteral(": no answer within %1 ms").arg(request.timeoutMs));
    // On a timeout or any failure of the wait, the reply is scheduled for deletion and the same
    // exception is rethrown. TimeoutError therefore reaches the caller unchanged.
    try {
        co_await std::move(bounded);
    } catch (...) {
        if (reply)
            reply->deleteLater();
        throw;
    }
    // A null QPointer here means the reply was destroyed rather than finished, and the destroyed
    // handler woke the waiter.
    if (!reply)
        throw HttpTransportError(describe(request) + QStringLiteral(": the request was dropped"));

    HttpResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    response.body = reply->readAll();
    response.contentType = reply->rawHeader("Content-Type");
    reply->deleteLater();

    if (!status.isValid()) {
        if (outOfFileDescriptors())
            throw ResourceExhaustedError(describe(request) + QStringLiteral(": ") + errorText);
        if (error == QNetworkReply::SslHandshakeFailedError)
            throw TlsError(describe(request) + QStringLiteral(": ") + errorText);
        throw HttpTransportError(describe(request) + QStringLiteral(": ") + errorText);
    }
    // Non-2xx statuses return normally even with a reply error set, so a 404 is the caller's to
    // map. A 200 whose body broke off throws.
    response.status = status.toInt();
    // A success whose body broke off is no success.
    if (response.succeeded() && error != QNetworkReply::NoError)
        throw HttpTransportError(describe(request) + QStringLiteral(": ") + errorText);
    co_return response;
}

} // namespace velmo
