/*
 * Serves the agent endpoint over HTTP on the loopback address. McpServer listens and owns a
 * McpConnection for each accepted socket, up to maxConnections. Each connection feeds the bytes it
 * reads into a McpRequestParser. When the head is complete, precheck() judges path, origin, host,
 * token, method and protocol version before the body is read. A complete body is parsed by
 * McpJsonReader and answered by McpProtocol in a detached coroutine. Every answer carries
 * Content-Length and Connection: close. The connection then closes its sending side, lingers, and
 * aborts the socket. When every place is taken, a new connection first evicts one that is still
 * waiting for its head or already answered, and otherwise gets 503.
 */
#include "features/agent/data/mcp_server.h"

#include "core/async/async.h"
#include "core/logging/log.h"
#include "features/agent/data/mcp_json_reader.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <openssl/crypto.h>

#include <algorithm>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

Q_LOGGING_CATEGORY(lcAgentServer, "velmo.agent.server")

namespace velmo {

namespace {

// Statuses without a listed phrase still get a syntactically valid status line.
const char *reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 202:
        return "Accepted";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

// extraHeaders must be complete header lines, each ending in CRLF, because they are copied in
// unchanged.
QByteArray response(int status, QByteArrayView extraHeaders, QByteArrayView body)
{
    QByteArray out;
    out.reserve(160 + body.size());
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    out += extraHeaders;
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

// Sends end-of-stream while keeping the socket readable, so the client sees the whole answer
// without a reset.
void shutdownWrite(QTcpSocket *socket)
{
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0)
        return;
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(fd), SD_SEND);
#else
    ::shutdown(int(fd), SHUT_WR);
#endif
}

} // namespace

// One accepted connection: reads one request, hands it on, writes the answer, closes.
class McpConnection : public QObject {
public:
    McpConnection(QTcpSocket *socket, std::shared_ptr<McpProtocol> protocol, QByteArray expectedAuthorization,
                  quint16 port, Clock &clock, QObject *parent)
        : QObject(parent),
          _socket(socket),
          _protocol(std::move(protocol)),
          _expectedAuthorization(std::move(expectedAuthorization)),
          _port(port),
          _clock(clock),
          _parser(McpServer::bodyLimit)
    {
        // Reparenting makes the socket go with the connection when deleteLater runs.
        _socket->setParent(this);
        connect(_socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(_socket, &QTcpSocket::disconnected, this, [this] { finish(); });
        connect(_socket, &QTcpSocket::bytesWritten, this, [this] { onBytesWritten(); });
        // One deadline for the whole head: a byte now and then does not hold the connection open.
        _timer = _clock.singleShot(McpServer::headTimeoutMs, [this] { onHeadTimeout(); });
        // Bytes that arrived before the signals were connected are read now rather than waiting
        // for more to come.
        if (_socket->bytesAvailable() > 0)
            onReadyRead();
    }

    bool finished() const { return _finished; }
    // May give its place to a new connection: no whole head yet, or the answer already written.
    bool waitingForHead() const { return _phase == Phase::Reading && !_judged; }
    bool answered() const { return _phase == Phase::Draining; }

    // Writes a whole answer, then closes the sending side and lingers.
    void respond(const QByteArray &bytes)
    {
        // Only the first answer counts. A timeout that fires after the request was dispatched, or
        // a late dispatch result, is ignored here.
        if (_phase == Phase::Writing || _phase == Phase::Draining || _phase == Phase::Closed)
            return;
        _phase = Phase::Writing;
        _timer.reset();
        _socket->write(bytes);
        if (_socket->bytesToWrite() == 0)
            closeWrite();
    }

    // Drops the connection at once (the server stops).
    void drop() { finish(); }

private:
    enum class Phase { Reading, Dispatching, Writing, Draining, Closed };

    // Once the head has been judged, this deadline no longer applies and the idle timer takes
    // over.
    void onHeadTimeout()
    {
        if (_phase == Phase::Reading && !_judged)
            respond(McpServer::statusResponse(408));
    }

    void armIdleTimer(qint64 ms)
    {
        _timer = _clock.singleShot(ms, [this] { onIdleTimer(); });
    }

    // Activity only updates _lastActivity; the timer is re-armed for the remaining time when it
    // fires. With a 10000 ms timeout and the last byte 4000 ms ago, it waits another 6000 ms.
    void onIdleTimer()
    {
        if (_phase != Phase::Reading)
            return;
        const qint64 idle = _clock.nowMs() - _lastActivity;
        if (idle < McpServer::idleTimeoutMs) {
            armIdleTimer(McpServer::idleTimeoutMs - idle);
            return;
        }
        respond(McpServer::statusResponse(408));
    }

    void onReadyRead()
    {
        // Read even when the bytes are going to be dropped, so they do not stay queued in the
        // socket.
        const QByteArray data = _socket->readAll();
        if (_phase != Phase::Reading)
            return; // the request is complete or answered: the rest is dropped
        _lastActivity = _clock.nowMs();
        _parser.feed(data);
        evaluate();
    }

    void evaluate()
    {
        if (!_judged && _parser.headComplete()) {
            _judged = true;
            // precheck runs once per connection; a non-zero status answers without reading any of
            // the body.
            if (const int status = McpServer::precheck(_parser.request(), _expectedAuthorization, _port)) {
                respond(McpServer::statusResponse(status));
                return;
            }
            // An authorised request: its body may take its time, as long as it keeps coming.
            _lastActivity = _clock.nowMs();
            armIdleTimer(McpServer::idleTimeoutMs);
            _parser.acceptBody();
            // 100 Continue is sent only while the body is still awaited. It is skipped if the body
            // already arrived whole or acceptBody failed, for example with 413.
            if (_parser.expectsContinue() && _parser.state() == McpRequestParser::State::Body)
                _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        switch (_parser.state()) {
        case McpRequestParser::State::Failed:
            respond(McpServer::statusResponse(_parser.failureStatus()));
            return;
        case McpRequestParser::State::Complete:
            _phase = Phase::Dispatching;
            _timer.reset();
            // The QPointer lets dispatch skip the answer if the connection was dropped meanwhile,
            // and the shared protocol pointer keeps the protocol alive for the call.
            startDetached(dispatch(QPointer<McpConnection>(this), _protocol, _parser.request().body), lcAgentServer(),
                          QStringLiteral("MCP request"));
            return;
        default:
            return;
        }
    }

    static QCoro::Task<> dispatch(QPointer<McpConnection> self, std::shared_ptr<McpProtocol> protocol, QByteArray body)
    {
        QByteArray answer;
        try {
            std::optional<Json> message = McpJsonReader::parse(body);
            if (!message) {
                // Unparsable input still answers 200, with a JSON-RPC parse error in the body.
                answer = McpServer::jsonResponse(McpProtocol::parseError());
            } else {
                std::optional<Json> result = co_await protocol->handle(std::move(*message));
                // A notification has nothing to return and gets 202 with an empty body.
                answer = result ? McpServer::jsonResponse(*result) : McpServer::statusResponse(202);
            }
        } catch (...) {
            qCWarning(lcAgentServer).noquote() << "MCP: " + describeForLog(std::current_exception());
            answer = McpServer::statusResponse(500);
        }
        if (self)
            self->respond(answer);
    }

    void onBytesWritten()
    {
        if (_phase == Phase::Writing && _socket->bytesToWrite() == 0)
            closeWrite();
    }

    // Lingering gives the client time to read the answer and close first; after lingerMs the
    // socket is aborted regardless.
    void closeWrite()
    {
        _phase = Phase::Draining;
        shutdownWrite(_socket);
        _timer = _clock.singleShot(McpServer::lingerMs, [this] { finish(); });
    }

    void finish()
    {
        // abort() can emit disconnected, which calls finish() again; the flag makes that second
        // call do nothing.
        if (_finished)
            return;
        _finished = true;
        _phase = Phase::Closed;
        _timer.reset();
        _socket->abort();
        deleteLater();
    }

    QTcpSocket *_socket;
    std::shared_ptr<McpProtocol> _protocol;
    QByteArray _expectedAuthorization;
    quint16 _port;
    Clock &_clock;
    McpRequestParser _parser;
    Phase _phase = Phase::Reading;
    // Set once precheck has run, whatever it decided.
    bool _judged = false;
    bool _finished = false;
    qint64 _lastActivity = 0;
    std::unique_ptr<Timer> _timer;
};

McpBindError::McpBindError(quint16 port, QString detail)
    : SocketError(QStringLiteral("Порт %1 занят — возможно, Velmo уже открыта в другом окне").arg(port),
                  std::move(detail)),
      _port(port)
{
}

// The full header value "Bearer <token>" is built once, so each request needs only one comparison.
McpServer::McpServer(std::shared_ptr<McpProtocol> protocol, QString token, quint16 port, Clock &clock, QObject *parent)
    : QObject(parent),
      _protocol(std::move(protocol)),
      _expectedAuthorization("Bearer " + token.toUtf8()),
      _port(port),
      _clock(&clock)
{
}

McpServer::~McpServer()
{
    // Connections are children and go with the server; abort them first so none writes on.
    dropConnections();
}

void McpServer::dropConnections()
{
    // The list is emptied first and the copy is walked; drop() schedules each connection's
    // deletion.
    const auto connections = std::exchange(_connections, {});
    for (const QPointer<McpConnection> &c : connections) {
        if (c)
            c->drop();
    }
}

QCoro::Task<> McpServer::start()
{
    if (_server && _server->isListening())
        co_return;
    auto *server = new QTcpServer(this);
    // Binds the loopback address only. If the port is 0, the system picks one and port() reports
    // it.
    if (!server->listen(QHostAddress(QHostAddress::LocalHost), _port)) {
        const QString detail = server->errorString();
        // Running out of descriptors is reported apart from a busy port, so the caller gets a
        // different error type.
        const bool exhausted = server->serverError() == QAbstractSocket::SocketResourceError || outOfFileDescriptors();
        delete server;
        if (exhausted)
            throw ResourceExhaustedError(detail);
        throw McpBindError(_port, detail);
    }
    connect(server, &QTcpServer::newConnection, this, [this] { acceptConnections(); });
    connect(server, &QTcpServer::acceptError, this, [this] { onAcceptError(); });
    _server = server;
    qCInfo(lcAgentServer) << "listening on 127.0.0.1 port" << _server->serverPort();
}

QCoro::Task<> McpServer::stop()
{
    if (!_server)
        co_return;
    _server->close();
    _server->deleteLater();
    _server = nullptr;
    _acceptRetry.reset();
    dropConnections();
    co_return;
}

bool McpServer::isListening() const
{
    return _server && _server->isListening();
}

quint16 McpServer::port() const
{
    return _server ? _server->serverPort() : _port;
}

int McpServer::openConnections() const
{
    return int(std::count_if(_connections.begin(), _connections.end(),
                             [](const auto &c) { return !c.isNull() && !c->finished(); }));
}

void McpServer::acceptConnections()
{
    while (_server && _server->hasPendingConnections()) {
        QTcpSocket *socket = _server->nextPendingConnection();
        // The listening port is passed below through port(), so the Host check compares with the
        // port actually bound.
        if (!makeRoom()) {
            // Every place serves a request: this one is told so and closed at once, so that it
            // holds no descriptor.
            socket->setParent(this);
            socket->write(statusResponse(503));
            socket->flush();
            socket->disconnectFromHost();
            socket->deleteLater();
            continue;
        }
        _connections.emplace_back(new McpConnection(socket, _protocol, _expectedAuthorization, port(), *_clock, this));
    }
}

bool McpServer::makeRoom()
{
    // Finished or deleted connections are pruned before counting.
    std::erase_if(_connections, [](const auto &c) { return c.isNull() || c->finished(); });
    if (int(_connections.size()) < maxConnections)
        return true;
    // The oldest one still waiting for its head goes first: a slow head is how a flood holds places.
    // Then the oldest whose answer is out and that only waits for the client to close.
    for (auto give : {&McpConnection::waitingForHead, &McpConnection::answered}) {
        const auto it =
            std::find_if(_connections.begin(), _connections.end(), [give](const auto &c) { return ((*c).*give)(); });
        if (it != _connections.end()) {
            const QPointer<McpConnection> dropped = *it;
            _connections.erase(it);
            dropped->drop();
            return true;
        }
    }
    return false;
}

void McpServer::onAcceptError()
{
    if (!_server)
        return;
    // QTcpServer stops accepting after a failed accept (typically no descriptor left); it tries
    // again a little later instead of leaving the endpoint deaf.
    qCWarning(lcAgentServer).noquote() << "cannot accept a connection:" << _server->errorString();
    _acceptRetry = _clock->singleShot(acceptRetryMs, [this] {
        if (_server)
            _server->resumeAccepting();
    });
}

bool McpServer::allowedOriginValue(const QByteArray &origin)
{
    const QUrl url(QString::fromUtf8(origin), QUrl::StrictMode);
    if (!url.isValid())
        return false;
    // QUrl lower-cases the host and gives IPv6 addresses without brackets.
    const QString host = url.host();
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1");
}

// Requires host and port together, compared without case. With port 7000, "LOCALHOST:7000" passes
// but "localhost" without a port does not.
bool McpServer::allowedHostValue(QByteArrayView host, quint16 port)
{
    const QByteArray lower = host.toByteArray().toLower();
    const QByteArray suffix = ':' + QByteArray::number(port);
    for (const char *name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (lower == name + suffix)
            return true;
    }
    return false;
}

int McpServer::hostCheck(const McpHttpRequest &request, quint16 port)
{
    // An absolute target names the host itself, and a server must take that one over Host.
    const QByteArray lowerTarget = request.target.left(8).toLower();
    if (lowerTarget.startsWith("http://") || lowerTarget.startsWith("https://")) {
        const qsizetype start = request.target.indexOf("//") + 2;
        qsizetype end = start;
        while (end < request.target.size() && request.target[end] != '/' && request.target[end] != '?')
            ++end;
        if (!allowedHostValue(QByteArrayView(request.target).sliced(start, end - start), port))
            return 403;
    }
    const int count = request.headerCount("host");
    // Host is mandatory only in HTTP/1.1; a 1.0 request may omit it.
    if (count > 1 || (count == 0 && request.version != "HTTP/1.0"))
        return 400;
    // A page whose name was pointed at this computer (DNS rebinding) still sends its own name.
    if (count == 1 && !allowedHostValue(*request.header("host"), port))
        return 403;
    return 0;
}

bool McpServer::allowedProtocolVersion(const McpHttpRequest &request)
{
    // A missing header is accepted; a single one must equal a supported version exactly.
    const int count = request.headerCount("mcp-protocol-version");
    if (count == 0)
        return true;
    if (count > 1)
        return false;
    const QByteArray value = *request.header("mcp-protocol-version");
    for (const char *const *v = McpProtocol::supportedProtocolVersions(); *v; ++v) {
        if (value == *v)
            return true;
    }
    return false;
}

bool McpServer::allowedOrigin(const McpHttpRequest &request)
{
    const int count = request.headerCount("origin");
    if (count == 0)
        return true;
    if (count > 1)
        return false;
    return allowedOriginValue(*request.header("origin"));
}

bool McpServer::authorized(const std::optional<QByteArray> &header, QByteArrayView expected)
{
    // CRYPTO_memcmp takes the same time whichever byte differs first. The length check comes first
    // because that call compares a fixed length.
    if (!header || header->size() != expected.size())
        return false;
    return CRYPTO_memcmp(header->constData(), expected.data(), size_t(expected.size())) == 0;
}

// Order decides which status a request gets. A wrong path answers 404 even without a token, origin
// and host come before the token, and the method is checked only after authorisation, so an
// unauthorised GET gets 401 rather than 405.
int McpServer::precheck(const McpHttpRequest &request, QByteArrayView expectedAuthorization, quint16 port)
{
    if (request.path != "/mcp")
        return 404;
    if (!allowedOrigin(request))
        return 403;
    if (const int host = hostCheck(request, port))
        return host;
    if (!authorized(request.header("authorization"), expectedAuthorization))
        return 401;
    if (request.method != "POST")
        return 405;
    if (!allowedProtocolVersion(request))
        return 400;
    return 0;
}

QByteArray McpServer::statusResponse(int status)
{
    // 401 names the Bearer scheme and 405 names the one allowed method; other statuses have no
    // extra header.
    if (status == 401)
        return response(status, "WWW-Authenticate: Bearer\r\n", {});
    if (status == 405)
        return response(status, "Allow: POST\r\n", {});
    return response(status, {}, {});
}

QByteArray McpServer::jsonResponse(const Json &value)
{
    return response(200, "Content-Type: application/json; charset=utf-8\r\n", json::dump(value));
}

} // namespace velmo
