#pragma once

// The byte pipe under the IMAP and SMTP clients: a QSslSocket driven by coroutines, with the
// inactivity limit for writes on the injected clock and socket failures mapped to the system's own
// error types. Certificates and host names are always verified.

#include "core/async/clock.h"
#include "core/async/completion.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslSocket>
#include <QString>

#include <exception>
#include <memory>

namespace velmo {

// How a mail connection trusts the server. The system's CA store is always used and the server's
// host name must match its certificate; `extraCaCertificates` adds trust anchors (tests add the CA
// of their local servers here). There is no way to switch verification off.
struct TlsSettings {
    QList<QSslCertificate> extraCaCertificates;
};

class MailTransport {
public:
    explicit MailTransport(Clock &clock, TlsSettings tls = {}, qint64 writeTimeoutMs = 20'000);
    ~MailTransport();
    MailTransport(const MailTransport &) = delete;
    MailTransport &operator=(const MailTransport &) = delete;

    // Connects, and with `tls` completes the TLS handshake before returning. Throws
    // HostNotFoundError, ServerRefusedError, SocketError, TlsError or ConnectionLostError
    // (ServerClosedError when the server closed it).
    // `timeoutMs` bounds connecting and the handshake together (TimeoutError).
    QCoro::Task<> connectTo(QString host, quint16 port, bool tls, qint64 timeoutMs);
    // Upgrades the plain connection (after the protocol's STARTTLS). Throws TlsError.
    QCoro::Task<> startTls(qint64 timeoutMs);
    // Sends bytes; returns when the socket has handed all of them to the system. The write limit
    // counts from the last progress, so a large upload is not cut off.
    QCoro::Task<> write(QByteArray bytes);
    // Hands what write() queued to the system now instead of on the next pass of the event loop
    // (for a caller that keeps the loop busy before it awaits the write). May deliver socket events
    // (reads, failures) before it returns.
    void flush();
    // Waits for and returns the next bytes from the peer, at most kMaxReadBytes. Throws when the
    // connection ended.
    QCoro::Task<QByteArray> read();
    static constexpr qint64 kMaxReadBytes = 256 * 1024;
    // Bytes that arrived and were not read yet.
    qint64 bytesAvailable() const;
    // Application bytes handed to write() and returned by read() so far (before TLS).
    qint64 bytesSent() const { return _bytesSent; }
    qint64 bytesReceived() const { return _bytesReceived; }

    bool isOpen() const;
    bool isEncrypted() const;
    // Ends the connection at once; pending and later reads and writes fail with `reason`
    // (ConnectionLostError when none is given).
    void abort(std::exception_ptr reason = {});
    // Closes politely (flushes what was written) and waits, at most `ms`, until it is closed.
    QCoro::Task<> close(qint64 ms = 2'000);

    // The failure that ended the connection, if any.
    std::exception_ptr failure() const { return _failure; }
    QSslSocket *socket() const { return _socket; }

private:
    void fail(std::exception_ptr error);
    void armWriteTimer();
    std::exception_ptr mapSocketError(QAbstractSocket::SocketError error) const;
    std::unique_ptr<Timer> limit(qint64 ms, QString what);

    Clock &_clock;
    TlsSettings _tls;
    qint64 _writeTimeoutMs;
    QPointer<QSslSocket> _socket;
    QString _host;
    QString _sslErrors;
    std::exception_ptr _failure;
    Completion<> _connected;
    Completion<> _encrypted;
    Completion<> _readable;
    Completion<> _drained;
    Completion<> _closed;
    std::unique_ptr<Timer> _writeTimer;
    qint64 _bytesSent = 0;
    qint64 _bytesReceived = 0;
};

} // namespace velmo
