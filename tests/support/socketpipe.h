#pragma once

#include <QByteArray>
#include <QtGlobal>

class QTcpSocket;

// Relaying between two connected sockets of a test's own.
namespace SocketPipe {

// Whatever arrives on one is written to the other, what has arrived already included, and
// the end of one ends the other.
void join(QTcpSocket* a, QTcpSocket* b);

// Connects to `port` on 127.0.0.1 for `client` and, once connected, writes `greeting` to the
// client and joins the two; the client is closed when the connection fails.
void relayToLoopback(QTcpSocket* client, quint16 port, const QByteArray& greeting = {});

} // namespace SocketPipe
