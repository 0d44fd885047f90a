/*
 * Relays bytes between sockets through signal connections in the event loop. The server socket of
 * relayToLoopback is a child of the client, so it is deleted with the client.
 */
#include "socketpipe.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {

void pipe(QTcpSocket* from, QTcpSocket* to)
{
    // The receiving socket is the context, so the relay stops once it is destroyed.
    QObject::connect(from, &QIODevice::readyRead, to, [from, to] { to->write(from->readAll()); });
    QObject::connect(from, &QAbstractSocket::disconnected, to, [to] { to->disconnectFromHost(); });
    // Bytes buffered before the connection raise no later readyRead, so they are copied now.
    if (from->bytesAvailable() > 0)
        to->write(from->readAll());
}

} // namespace

namespace SocketPipe {

void join(QTcpSocket* a, QTcpSocket* b)
{
    pipe(a, b);
    pipe(b, a);
}

void relayToLoopback(QTcpSocket* client, quint16 port, const QByteArray& greeting)
{
    auto* server = new QTcpSocket(client);
    QObject::connect(server, &QAbstractSocket::connected, client, [client, server, greeting] {
        if (!greeting.isEmpty())
            client->write(greeting);
        join(client, server);
    });
    QObject::connect(server, &QAbstractSocket::errorOccurred, client, [client, server] {
        if (server->state() != QAbstractSocket::ConnectedState)
            client->disconnectFromHost();
    });
    server->connectToHost(QHostAddress::LocalHost, port);
}

} // namespace SocketPipe
