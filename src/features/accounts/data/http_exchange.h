#pragma once

// One HTTP request and its whole answer, bounded in time, for the clients of the relay and of the
// OAuth token endpoint. Nothing here maps statuses to errors: the clients do.

#include "core/async/clock.h"
#include "core/errors/velmo_error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

namespace velmo {

// An HTTP answer whose status the client does not accept and which carries nothing it can map.
class HttpStatusError : public HttpTransportError {
public:
    HttpStatusError(int status, QString detail);
    int status() const noexcept { return _status; }

private:
    int _status;
};

struct HttpResponse {
    int status = 0; // HTTP status
    QByteArray contentType; // as sent, may be empty
    QByteArray body;

    bool succeeded() const { return status >= 200 && status <= 299; }
    // Marked as JSON: application/json or application/<x>+json, parameters aside.
    bool isJson() const;
};

struct HttpRequest {
    QByteArray method; // GET, POST, PUT, DELETE
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;
    qint64 timeoutMs = 60'000; // the whole exchange, from sending to the last byte
};

// True for https, and for plain http to a loopback address when `allowPlainLoopback` is set (the
// tests' fake servers).
bool isAcceptableServiceUrl(const QUrl &url, bool allowPlainLoopback);

// Sends the request and waits for the whole answer, at most `timeoutMs`: then the request is
// aborted and TimeoutError is thrown. Without any HTTP answer it throws TlsError (a failed TLS
// handshake), HttpTransportError, or ResourceExhaustedError when the process had no descriptor
// left for the connection. Redirects are followed only within the same origin, so the
// Authorization header never travels to another host.
QCoro::Task<HttpResponse> exchange(QNetworkAccessManager &network, Clock &clock, HttpRequest request);

} // namespace velmo
