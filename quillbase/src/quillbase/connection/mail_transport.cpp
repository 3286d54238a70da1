/*
 * Drives one QSslSocket from coroutines. Socket signals set Completion objects that connectTo(),
 * startTls(), write(), read() and close() await. The first error, whether from a signal, a timer,
 * abort() or close(), is kept in _failure, and fail() hands it to every pending wait, so later
 * calls throw it too. Timeouts are Clock timers that call abort() with TimeoutError.
 */
#include "quillbase/connection/mail_transport.h"

#include "core/errors/velmo_error.h"

#include <QSslConfiguration>
#include <QSslError>

#include <algorithm>

namespace velmo {

MailTransport::MailTransport(Clock &clock, TlsSettings tls, qint64 writeTimeoutMs)
    : _clock(clock), _tls(std::move(tls)), _writeTimeoutMs(writeTimeoutMs)
{
}

MailTransport::~MailTransport()
{
    // The write timer goes first so it cannot fire during destruction. disconnect() then drops the
    // socket's lambdas, which capture this, before the socket is aborted.
    _writeTimer.reset();
    if (_socket) {
        _socket->disconnect();
        _socket->abort();
        _socket->deleteLater();
    }
    // Unlike fail(), this also errors _closed, which releases a close() that is still waiting.
    if (!_failure)
        _failure = std::make_exception_ptr(CancelledError(QStringLiteral("mail connection destroyed")));
    // Waiters unwind with the failure; they must not touch their owner afterwards.
    for (Completion<> *c : {&_connected, &_encrypted, &_readable, &_drained, &_closed})
        c->setError(_failure);
}

std::unique_ptr<Timer> MailTransport::limit(qint64 ms, QString what)
{
    // A zero or negative limit means no timer and an unbounded wait. The caller holds the returned
    // timer for as long as the limit applies.
    if (ms <= 0)
        return {};
    return _clock.singleShot(ms, [this, what] { abort(std::make_exception_ptr(TimeoutError(what))); });
}

QCoro::Task<> MailTransport::connectTo(QString host, quint16 port, bool tls, qint64 timeoutMs)
{
    if (_socket)
        throw SocketError(QStringLiteral("mail transport already used"));
    _host = host;
    auto *socket = new QSslSocket;
    _socket = socket;
    // Starting from the default configuration keeps the system CA store. Peer verification and TLS
    // 1.2 or later are then forced on top of the extra anchors.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    if (!_tls.extraCaCertificates.isEmpty())
        conf.addCaCertificates(_tls.extraCaCertificates);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    socket->setSslConfiguration(conf);
    socket->setPeerVerifyName(host);
    // Zero means Qt buffers without limit; read() hands the data out in pieces of at most
    // kMaxReadBytes.
    socket->setReadBufferSize(0);

    QObject::connect(socket, &QAbstractSocket::connected, socket, [this] { _connected.setValue(); });
    QObject::connect(socket, &QSslSocket::encrypted, socket, [this] { _encrypted.setValue(); });
    // Only records the texts for mapSocketError(). The errors are not ignored, so the handshake
    // still fails.
    QObject::connect(socket, &QSslSocket::sslErrors, socket, [this](const QList<QSslError> &errors) {
        QStringList texts;
        for (const QSslError &e : errors)
            texts << e.errorString();
        _sslErrors = texts.join(QStringLiteral("; "));
    });
    QObject::connect(socket, &QIODevice::readyRead, socket, [this] { _readable.setValue(); });
    auto wrote = [this] {
        if (!_socket)
            return;
        // The write is drained only when both the plain and the encrypted queues are empty.
        // Partial progress rearms the write timer.
        if (_socket->bytesToWrite() == 0 && _socket->encryptedBytesToWrite() == 0) {
            _writeTimer.reset();
            _drained.setValue();
        } else {
            armWriteTimer();
        }
    };
    QObject::connect(socket, &QIODevice::bytesWritten, socket, wrote);
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, wrote);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                     [this](QAbstractSocket::SocketError e) { fail(mapSocketError(e)); });
    // A server close becomes the failure only if none came first, and it then wakes close().
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this] {
        fail(std::make_exception_ptr(ServerClosedError(QStringLiteral("closed by the server"))));
        _closed.setValue();
    });

    auto timer = limit(timeoutMs, QStringLiteral("connecting to %1:%2").arg(host).arg(port));
    if (tls) {
        socket->connectToHostEncrypted(host, port, host);
        co_await _encrypted;
    } else {
        socket->connectToHost(host, port);
        co_await _connected;
    }
    // A wait that resumed without an error still ends in the failure if one was recorded
    // meanwhile.
    if (_failure)
        std::rethrow_exception(_failure);
}

QCoro::Task<> MailTransport::startTls(qint64 timeoutMs)
{
    if (_failure)
        std::rethrow_exception(_failure);
    if (!_socket || _socket->isEncrypted())
        throw TlsError(QStringLiteral("STARTTLS on a connection that is not plain"));
    auto timer = limit(timeoutMs, QStringLiteral("TLS handshake"));
    _socket->startClientEncryption();
    co_await _encrypted;
    if (_failure)
        std::rethrow_exception(_failure);
}

void MailTransport::armWriteTimer()
{
    _writeTimer = limit(_writeTimeoutMs, QStringLiteral("writing to the server"));
}

QCoro::Task<> MailTransport::write(QByteArray bytes)
{
    if (_failure)
        std::rethrow_exception(_failure);
    if (!_socket || !isOpen())
        throw ConnectionLostError(QStringLiteral("not connected"));
    // Empty data queues nothing, so no bytesWritten signal would come to finish the wait.
    if (bytes.isEmpty())
        co_return;
    // A completion that is already done is renewed for this write. The local copy keeps the
    // awaited one alive even if the transport goes away while suspended.
    if (_drained.isDone())
        _drained = Completion<>();
    Completion<> drained = _drained;
    _bytesSent += bytes.size();
    // Anything short of the full count aborts the connection and throws whichever failure was
    // recorded first.
    if (_socket->write(bytes) != bytes.size()) {
        abort(std::make_exception_ptr(SocketError(QStringLiteral("write failed: %1").arg(_socket->errorString()))));
        std::rethrow_exception(_failure);
    }
    armWriteTimer();
    co_await drained;
    if (_failure)
        std::rethrow_exception(_failure);
}

void MailTransport::flush()
{
    if (_socket && !_failure)
        _socket->flush();
}

QCoro::Task<QByteArray> MailTransport::read()
{
    for (;;) {
        // Buffered bytes come before any recorded failure, so data that arrived before the end is
        // still delivered. Example: 600 KiB waiting comes out as 256, 256 and 88 KiB.
        if (_socket && _socket->bytesAvailable() > 0) {
            // In pieces: a reader that bounds what it holds never gets more at once than this.
            QByteArray bytes = _socket->read(std::min(_socket->bytesAvailable(), kMaxReadBytes));
            _bytesReceived += bytes.size();
            co_return bytes;
        }
        if (_failure)
            std::rethrow_exception(_failure);
        if (!_socket)
            throw ConnectionLostError(QStringLiteral("not connected"));
        // Renewed when already set, so the wait lasts until the next readyRead or a failure.
        if (_readable.isDone())
            _readable = Completion<>();
        Completion<> readable = _readable;
        co_await readable;
    }
}

qint64 MailTransport::bytesAvailable() const
{
    return _socket ? _socket->bytesAvailable() : 0;
}

bool MailTransport::isOpen() const
{
    // False as soon as a failure is recorded, even while the socket still reports ConnectedState.
    return _socket && !_failure && _socket->state() == QAbstractSocket::ConnectedState;
}

bool MailTransport::isEncrypted() const
{
    return _socket && _socket->isEncrypted();
}

void MailTransport::fail(std::exception_ptr error)
{
    // The first error wins; a later call only wakes the waiters with the earlier one. _closed is
    // left to abort(), close() and the disconnected handler.
    if (!_failure)
        _failure = error;
    _writeTimer.reset();
    // Each completion may resume a waiter that drops this transport; take copies first (the error too).
    const std::exception_ptr failure = _failure;
    Completion<> all[] = {_connected, _encrypted, _readable, _drained};
    for (auto &c : all)
        c.setError(failure);
}

void MailTransport::abort(std::exception_ptr reason)
{
    if (!reason)
        reason = std::make_exception_ptr(ConnectionLostError(QStringLiteral("connection aborted")));
    if (!_failure)
        _failure = reason;
    if (_socket) {
        QSslSocket *s = _socket;
        // Disconnecting the signals first keeps the abort from running the disconnected handler.
        s->disconnect();
        s->abort();
        s->deleteLater();
        _socket = nullptr;
    }
    _closed.setValue();
    fail(_failure);
}

QCoro::Task<> MailTransport::close(qint64 ms)
{
    if (!_socket)
        co_return;
    // The timer aborts a close that takes longer than ms. disconnectFromHost() may finish at once,
    // so the state is checked again before waiting on _closed.
    if (_socket->state() != QAbstractSocket::UnconnectedState) {
        auto timer = _clock.singleShot(ms, [this] { abort(); });
        _socket->disconnectFromHost();
        if (_socket && _socket->state() != QAbstractSocket::UnconnectedState)
            co_await _closed;
    }
    if (_socket) {
        QSslSocket *s = _socket;
        s->disconnect();
        s->deleteLater();
        _socket = nullptr;
    }
    // If no failure was recorded, one is set now, so later reads and writes throw instead of
    // waiting.
    if (!_failure)
        _failure = std::make_exception_ptr(ConnectionLostError(QStringLiteral("closed")));
    fail(_failure);
}

std::exception_ptr MailTransport::mapSocketError(QAbstractSocket::SocketError error) const
{
    const QString text = _socket ? _socket->errorString() : QString();
    const QString where = QStringLiteral("%1: %2").arg(_host, text);
    // Without a free descriptor the socket cannot be made and the name lookup fails too.
    if (error == QAbstractSocket::SocketResourceError || outOfFileDescriptors())
        return std::make_exception_ptr(ResourceExhaustedError(where));
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return std::make_exception_ptr(HostNotFoundError(where));
    case QAbstractSocket::ConnectionRefusedError:
        return std::make_exception_ptr(ServerRefusedError(where));
    case QAbstractSocket::RemoteHostClosedError:
        return std::make_exception_ptr(ServerClosedError(where));
    case QAbstractSocket::SocketTimeoutError:
        return std::make_exception_ptr(TimeoutError(where));
    // TLS failures prefer the certificate error texts collected by the sslErrors handler over the
    // socket's own text.
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return std::make_exception_ptr(
            TlsError(_sslErrors.isEmpty() ? where : QStringLiteral("%1: %2").arg(_host, _sslErrors)));
    default:
        return std::make_exception_ptr(SocketError(where));
    }
}

} // namespace velmo
