/*
 * Accepts connections on a loopback port of the system's choosing and sorts each one as it
 * arrives: a held socket is kept and drained but never written to, and any other is handed to
 * SocketPipe to be relayed to the server's port. Both lists keep every socket ever accepted, so
 * the open counts filter by state.
 */
#include "holdingrelay.h"

#include "socketpipe.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <utility>

namespace {

// Counts by state, because closed sockets stay in their list.
int stillConnected(const QList<QTcpSocket*>& sockets)
{
    return int(std::count_if(sockets.cbegin(), sockets.cend(), [](const QTcpSocket* socket) {
        return socket->state() == QAbstractSocket::ConnectedState;
    }));
}

} // namespace

HoldingRelay::HoldingRelay(quint16 serverPort, QObject* parent)
    : QObject(parent), m_listener(new QTcpServer(this)), m_serverPort(serverPort)
{
    connect(m_listener, &QTcpServer::newConnection, this, &HoldingRelay::accept);
    // Port 0 lets the system pick a free port; port() reads it back, and gives 0 when listening
    // failed.
    if (!m_listener->listen(QHostAddress::LocalHost, 0))
        qWarning("HoldingRelay: cannot listen: %s", qPrintable(m_listener->errorString()));
}

HoldingRelay::~HoldingRelay()
{
    m_listener->close();
}

quint16 HoldingRelay::port() const
{
    return m_listener->serverPort();
}

QString HoldingRelay::origin() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

int HoldingRelay::heldOpen() const
{
    return stillConnected(m_heldSockets);
}

int HoldingRelay::relayedOpen() const
{
    return stillConnected(m_relayed);
}

// A held connection is read from, so that the client's bytes do not pile up, and never
// written to.
void HoldingRelay::accept()
{
    while (QTcpSocket* client = m_listener->nextPendingConnection()) {
        client->setParent(this);
        // exchange clears the one-shot request even when m_holding already holds this socket, so
        // the request never carries over to a later connection.
        if (std::exchange(m_holdNext, false) || m_holding) {
            m_heldSockets.append(client);
            connect(client, &QIODevice::readyRead, client, [client] { client->readAll(); });
            continue;
        }
        m_relayed.append(client);
        SocketPipe::relayToLoopback(client, m_serverPort);
    }
}
