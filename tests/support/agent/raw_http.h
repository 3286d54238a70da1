#pragma once

// A raw HTTP client for the endpoint tests: it sends exactly the bytes it is given, in the pieces
// it is given, and reads until the server closes.

#include <QByteArray>
#include <QCoroAbstractSocket>
#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QTcpSocket>
#include <QTimer>

namespace velmo::testing {

struct RawReply {
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // lower-cased names
    QByteArray body;
    int continues = 0; // interim "100 Continue" answers seen
    bool closed = false; // the server closed the connection
    bool framed = false; // Content-Length matched the body exactly
    QByteArray raw;
};

inline RawReply parseRawReply(QByteArray raw)
{
    RawReply r;
    r.raw = raw;
    while (raw.startsWith("HTTP/1.1 100 ")) {
        const qsizetype end = raw.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        raw.remove(0, end + 4);
        ++r.continues;
    }
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return r;
    const QList<QByteArray> lines = raw.left(headEnd).split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    r.status = status.value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    r.body = raw.mid(headEnd + 4);
    r.framed = r.headers.contains("content-length") && r.headers.value("content-length").toLongLong() == r.body.size();
    return r;
}

inline QCoro::Task<> pause(int ms)
{
    QTimer t;
    t.setSingleShot(true);
    t.start(ms);
    co_await t;
}

// Sends `pieces` one after the other (each written out before the next), then reads until closed.
inline QCoro::Task<RawReply> exchange(quint16 port, QList<QByteArray> pieces, int pauseMs = 0, int waitMs = 10000,
                                      QHostAddress host = QHostAddress(QHostAddress::LocalHost))
{
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!co_await qCoro(socket).waitForConnected(5000))
        co_return RawReply{};
    for (const QByteArray &piece : pieces) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
        socket.write(piece);
        while (socket.bytesToWrite() > 0 && socket.state() == QAbstractSocket::ConnectedState) {
            if (!co_await qCoro(socket).waitForBytesWritten(5000))
                break;
        }
        if (pauseMs > 0)
            co_await pause(pauseMs);
    }
    QByteArray raw;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < waitMs) {
        raw += socket.readAll();
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
        co_await qCoro(socket).waitForReadyRead(int(std::max<qint64>(1, waitMs - clock.elapsed())));
    }
    raw += socket.readAll();
    RawReply reply = parseRawReply(raw);
    reply.closed = socket.state() != QAbstractSocket::ConnectedState;
    co_return reply;
}

// Splits `bytes` into pieces of `size` bytes.
inline QList<QByteArray> pieces(const QByteArray &bytes, qsizetype size)
{
    QList<QByteArray> out;
    for (qsizetype i = 0; i < bytes.size(); i += size)
        out << bytes.mid(i, size);
    return out;
}

} // namespace velmo::testing
