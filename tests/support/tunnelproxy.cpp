/*
 * Implements a loopback proxy that accepts either an HTTP CONNECT request or a SOCKS 5 CONNECT to
 * a host name. It records each requested target in m_tunnels and hands the client socket to
 * SocketPipe::relayToLoopback, using the target port remapped through m_portMap when an entry
 * exists. A client's readyRead handler is replaced as the handshake advances: readRequest, then
 * readSocksGreeting and readSocksRequest for SOCKS, and finally the relay. Bytes are peeked until
 * a whole message is buffered, so partial reads simply wait.
 */
#include "tunnelproxy.h"

#include "socketpipe.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace {

// "CONNECT host:port HTTP/1.1"; 0 when the line is not one.
quint16 connectPort(const QByteArray& line, QByteArray* target)
{
    const QList<QByteArray> words = line.trimmed().split(' ');
    if (words.size() != 3 || words.at(0) != "CONNECT")
        return 0;
    *target = words.at(1);
    // The port is the text after the last ':', e.g. "example.test:443" gives 443; an unparsable
    // port gives 0, which callers treat as no CONNECT.
    return quint16(target->mid(target->lastIndexOf(':') + 1).toUInt());
}

constexpr char kSocks5 = 5;
// SOCKS 5 CONNECT to a host name.
constexpr char kSocksConnect = 1;
constexpr char kSocksHostName = 3;

// A SOCKS 5 CONNECT request to a host name, whole: its "host:port", the port in `port`; the
// number of its bytes in `length` (0 while it is incomplete, -1 when it is none).
QByteArray socksTarget(const QByteArray& bytes, quint16* port, qsizetype* length)
{
    *length = 0;
    if (bytes.size() < 5)
        return {};
    if (bytes.at(0) != kSocks5 || bytes.at(1) != kSocksConnect || bytes.at(3) != kSocksHostName) {
        *length = -1;
        return {};
    }
    // One length byte caps names at 255 bytes; e.g. a 9-byte name needs 5 + 9 + 2 = 16 bytes, the
    // port being the last two, high byte first.
    const qsizetype nameLength = quint8(bytes.at(4));
    if (bytes.size() < 5 + nameLength + 2)
        return {};
    *length = 5 + nameLength + 2;
    *port = quint16(quint8(bytes.at(5 + nameLength)) << 8 | quint8(bytes.at(6 + nameLength)));
    return bytes.mid(5, nameLength) + ':' + QByteArray::number(*port);
}

} // namespace

TunnelProxy::TunnelProxy(QObject* parent) : QObject(parent), m_listener(new QTcpServer(this))
{
    connect(m_listener, &QTcpServer::newConnection, this, &TunnelProxy::accept);
    if (!m_listener->listen(QHostAddress::LocalHost, 0))
        qWarning("TunnelProxy: cannot listen: %s", qPrintable(m_listener->errorString()));
}

TunnelProxy::~TunnelProxy()
{
    m_listener->close();
}

quint16 TunnelProxy::port() const
{
    return m_listener->serverPort();
}

QString TunnelProxy::address() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void TunnelProxy::accept()
{
    while (QTcpSocket* client = m_listener->nextPendingConnection()) {
        client->setParent(this);
        connect(client, &QAbstractSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QIODevice::readyRead, client, [this, client] { readRequest(client); });
    }
}

// The request ends with an empty line; the client sends nothing more before the answer.
void TunnelProxy::readRequest(QTcpSocket* client)
{
    // A first byte of 5 selects SOCKS; anything else is read as an HTTP request.
    if (client->peek(1) == QByteArray(1, kSocks5)) {
        readSocksGreeting(client);
        return;
    }
    const qsizetype end = client->peek(64 * 1024).indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QByteArray request = client->read(end + 4);
    // Detaching readyRead stops further calls here, leaving any later bytes for the relay.
    QObject::disconnect(client, &QIODevice::readyRead, nullptr, nullptr);
    QByteArray target;
    const quint16 port = connectPort(request.left(request.indexOf("\r\n")), &target);
    if (port == 0) {
        client->write("HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\n\r\n");
        client->disconnectFromHost();
        return;
    }
    tunnel(client, target, port, "HTTP/1.1 200 Connection established\r\n\r\n");
}

// The greeting offers ways to sign in; the one taken is none at all.
void TunnelProxy::readSocksGreeting(QTcpSocket* client)
{
    const QByteArray greeting = client->peek(2 + 255);
    if (greeting.size() < 2 || greeting.size() < 2 + quint8(greeting.at(1)))
        return;
    client->read(2 + quint8(greeting.at(1)));
    QObject::disconnect(client, &QIODevice::readyRead, nullptr, nullptr);
    client->write(QByteArray("\x05\x00", 2));
    connect(client, &QIODevice::readyRead, client, [this, client] { readSocksRequest(client); });
}

void TunnelProxy::readSocksRequest(QTcpSocket* client)
{
    quint16 port = 0;
    qsizetype length = 0;
    const QByteArray target = socksTarget(client->peek(5 + 255 + 2), &port, &length);
    if (length == 0)
        return;
    QObject::disconnect(client, &QIODevice::readyRead, nullptr, nullptr);
    if (length < 0) {
        client->disconnectFromHost();
        return;
    }
    client->read(length);
    // Succeeded, bound to 0.0.0.0:0.
    tunnel(client, target, port, QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
}

void TunnelProxy::tunnel(QTcpSocket* client, const QByteArray& target, quint16 port,
                         const QByteArray& answer)
{
    m_tunnels.append(QString::fromLatin1(target));
    // Ports without an entry in the map pass through unchanged.
    SocketPipe::relayToLoopback(client, m_portMap.value(port, port), answer);
}
