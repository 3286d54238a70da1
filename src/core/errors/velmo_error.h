#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace velmo {

// Base of every failure the system raises itself. It carries a ready Russian sentence that a screen
// may show as it stands; `detail` is for the debug log only and may be technical.
class VelmoError : public std::exception {
public:
    explicit VelmoError(QString message, QString detail = {});
    const QString &message() const noexcept { return _message; }
    const QString &detail() const noexcept { return _detail; }
    const char *what() const noexcept override { return _utf8.constData(); }

private:
    QString _message;
    QString _detail;
    QByteArray _utf8;
};

// A record or payload that does not have the expected shape.
class FormatError : public VelmoError {
public:
    explicit FormatError(QString detail);
};

// Failures of the transport below a protocol: branch on these types, never on message text.
class TransportError : public VelmoError {
public:
    using VelmoError::VelmoError;
};

class SocketError : public TransportError {
public:
    explicit SocketError(QString detail);

protected:
    SocketError(QString message, QString detail);
};

class HostNotFoundError : public SocketError {
public:
    explicit HostNotFoundError(QString detail);
};

// Nothing takes connections where the server should be: its host answered, so the network is up.
class ServerRefusedError : public SocketError {
public:
    explicit ServerRefusedError(QString detail);
};

// The peer closed the connection, or it broke, while an answer was still owed.
class ConnectionLostError : public SocketError {
public:
    explicit ConnectionLostError(QString detail);

protected:
    ConnectionLostError(QString message, QString detail);
};

// The server itself closed the connection (its close, a BYE): the network is up.
class ServerClosedError : public ConnectionLostError {
public:
    explicit ServerClosedError(QString detail);
};

// The process or the system cannot open one more file or socket (EMFILE, ENFILE, no socket
// buffers): nothing is wrong with the network or the disk.
class ResourceExhaustedError : public TransportError {
public:
    explicit ResourceExhaustedError(QString detail);
};

// True while this process cannot open one more file: a socket or file failure seen now was
// caused by that, whatever error it was reported as (a failed name lookup, a refused request).
bool outOfFileDescriptors();

class TlsError : public TransportError {
public:
    explicit TlsError(QString detail);
};

class TimeoutError : public TransportError {
public:
    explicit TimeoutError(QString detail = {});
};

// An HTTP request that failed below HTTP (no answer, refused, reset, broken TLS).
class HttpTransportError : public TransportError {
public:
    explicit HttpTransportError(QString detail);
};

enum class ServerProtocol { Imap, Smtp };

// A mail server answered with an error status (IMAP NO/BAD, an SMTP 4xx/5xx reply).
class ServerResponseError : public VelmoError {
public:
    ServerResponseError(ServerProtocol protocol, QByteArray status, QString serverText);
    ServerProtocol protocol() const noexcept { return _protocol; }
    // "NO" or "BAD" for IMAP, the three-digit reply code for SMTP.
    const QByteArray &status() const noexcept { return _status; }
    const QString &serverText() const noexcept { return _serverText; }

private:
    ServerProtocol _protocol;
    QByteArray _status;
    QString _serverText;
};

// The operation was given up because its owner went away or the user cancelled it.
class CancelledError : public VelmoError {
public:
    explicit CancelledError(QString detail = {});
};

} // namespace velmo
