#pragma once

// The HTTP side of the agent endpoint: a small server on 127.0.0.1 that takes POST requests to
// "/mcp" carrying the agent key and answers them with the agent protocol. Every request is judged
// on its head (path, origin, host, key, method, protocol version) before any of its body is read;
// the body is bounded while it is read. Each connection carries one request and is closed after the
// answer. The connections held at once are bounded, and so is the time a head may take, so that
// no local program can use up the app's descriptors through this port.

#include "core/async/clock.h"
#include "core/errors/velmo_error.h"
#include "features/agent/data/mcp_protocol.h"
#include "features/agent/data/mcp_request_parser.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QTcpServer;

namespace velmo {

// The endpoint could not listen, typically because another process holds the port.
class McpBindError : public SocketError {
public:
    McpBindError(quint16 port, QString detail);
    quint16 port() const { return _port; }

private:
    quint16 _port;
};

class McpConnection;

class McpServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 defaultPort = 47811;
    static constexpr qsizetype bodyLimit = 1048576;
    // A request's whole head must arrive within this time of the connection, however it trickles
    // in; otherwise it is answered 408 and closed.
    static constexpr qint64 headTimeoutMs = 10000;
    // A body that sends nothing for this long is answered 408 and closed.
    static constexpr qint64 idleTimeoutMs = 30000;
    // Connections held at once. Past it a new one takes the place of the oldest that has not yet
    // shown a whole head (or has its answer already); when every place serves a request, the new one
    // is answered 503 and closed.
    static constexpr int maxConnections = 32;
    // After the listening socket could not accept (no descriptor left), accepting resumes this much
    // later.
    static constexpr qint64 acceptRetryMs = 1000;
    // After the answer, what the client still sends is read and dropped for at most this long, so
    // that closing does not reset the connection before the client has read the answer.
    static constexpr qint64 lingerMs = 2000;

    // `port` 0 picks a free port (tests).
    McpServer(std::shared_ptr<McpProtocol> protocol, QString token, quint16 port = defaultPort,
              Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~McpServer() override;

    // Listens on the IPv4 loopback address; fails with McpBindError, or ResourceExhaustedError when
    // no socket could be made.
    QCoro::Task<> start();
    // Stops listening and drops every open connection; nothing when not started.
    QCoro::Task<> stop();

    bool isListening() const;
    // The port listened on (the chosen one when started with 0).
    quint16 port() const;
    int openConnections() const;

    // The checks on a request's head, in order: 404, 403 (origin), 400 or 403 (host), 401, 405, 400
    // (protocol version); 0 when it may go on. `port` is the one listened on.
    static int precheck(const McpHttpRequest &request, QByteArrayView expectedAuthorization, quint16 port);
    // No origin header, or one naming a page on this computer.
    static bool allowedOrigin(const McpHttpRequest &request);
    static bool allowedOriginValue(const QByteArray &origin);
    // The host the request names is this endpoint: 0, 400 (HTTP/1.1 without one Host) or 403.
    static int hostCheck(const McpHttpRequest &request, quint16 port);
    static bool allowedHostValue(QByteArrayView host, quint16 port);
    // No MCP-Protocol-Version header, or one naming a version the protocol speaks.
    static bool allowedProtocolVersion(const McpHttpRequest &request);
    // The header equals `expected`, compared in constant time once the lengths agree.
    static bool authorized(const std::optional<QByteArray> &header, QByteArrayView expected);

    // Whole answers, always with Content-Length and "Connection: close".
    static QByteArray statusResponse(int status);
    static QByteArray jsonResponse(const Json &value);

private:
    void acceptConnections();
    void onAcceptError();
    // Makes room for one more connection; false when every place serves a request.
    bool makeRoom();
    void dropConnections();

    std::shared_ptr<McpProtocol> _protocol;
    QByteArray _expectedAuthorization;
    quint16 _port;
    Clock *_clock;
    QTcpServer *_server = nullptr;
    std::unique_ptr<Timer> _acceptRetry;
    // Oldest first.
    std::vector<QPointer<McpConnection>> _connections;
};

} // namespace velmo
