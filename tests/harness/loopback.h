#pragma once

// Loopback ports for tests of failed connections.

#include <QTcpServer>

namespace velmo::test {

// A loopback port with nobody listening: one the system just handed out, released again.
inline quint16 closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        qFatal("no loopback port");
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace velmo::test
