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
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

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
                  Clock &clock, QObject *parent)
        : QObject(parent),
          _socket(socket),
          _protocol(std::move(protocol)),
          _expectedAuthorization(std::move(expectedAuthorization)),
          _clock(clock),
          _parser(McpServer::bodyLimit)
    {
        _socket->setParent(this);
        connect(_socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(_socket, &QTcpSocket::disconnected, this, [this] { finish(); });
        connect(_socket, &QTcpSocket::bytesWritten, this, [this] { onBytesWritten(); });
        _lastActivity = _clock.nowMs();
        armIdleTimer(McpServer::idleTimeoutMs);
        if (_socket->bytesAvailable() > 0)
            onReadyRead();
    }

    // Writes a whole answer, then closes the sending side and lingers.
    void respond(const QByteArray &bytes)
    {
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

    void armIdleTimer(qint64 ms)
    {
        _timer = _clock.singleShot(ms, [this] { onIdleTimer(); });
    }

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
            if (const int status = McpServer::precheck(_parser.request(), _expectedAuthorization)) {
                respond(McpServer::statusResponse(status));
                return;
            }
            _parser.acceptBody();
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
                answer = McpServer::jsonResponse(McpProtocol::parseError());
            } else {
                std::optional<Json> result = co_await protocol->handle(std::move(*message));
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

    void closeWrite()
    {
        _phase = Phase::Draining;
        shutdownWrite(_socket);
        _timer = _clock.singleShot(McpServer::lingerMs, [this] { finish(); });
    }

    void finish()
    {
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
    Clock &_clock;
    McpRequestParser _parser;
    Phase _phase = Phase::Reading;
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
    if (!server->listen(QHostAddress(QHostAddress::LocalHost), _port)) {
        const QString detail = server->errorString();
        delete server;
        throw McpBindError(_port, detail);
    }
    connect(server, &QTcpServer::newConnection, this, [this] { acceptConnections(); });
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
    return int(std::count_if(_connections.begin(), _connections.end(), [](const auto &c) { return !c.isNull(); }));
}

void McpServer::acceptConnections()
{
    while (_server && _server->hasPendingConnections()) {
        QTcpSocket *socket = _server->nextPendingConnection();
        std::erase_if(_connections, [](const auto &c) { return c.isNull(); });
        _connections.emplace_back(new McpConnection(socket, _protocol, _expectedAuthorization, *_clock, this));
    }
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
    if (!header || header->size() != expected.size())
        return false;
    return CRYPTO_memcmp(header->constData(), expected.data(), size_t(expected.size())) == 0;
}

int McpServer::precheck(const McpHttpRequest &request, QByteArrayView expectedAuthorization)
{
    if (request.path != "/mcp")
        return 404;
    if (!allowedOrigin(request))
        return 403;
    if (!authorized(request.header("authorization"), expectedAuthorization))
        return 401;
    if (request.method != "POST")
        return 405;
    return 0;
}

QByteArray McpServer::statusResponse(int status)
{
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
