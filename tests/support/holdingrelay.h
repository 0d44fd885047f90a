#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// A listener of a test's own in front of a loopback server, standing for a portal or a
// filtering box on the player's network: a connection it is told to hold is accepted and
// never answered, so its TLS handshake never completes; every other one is relayed both
// ways to the server.
class HoldingRelay : public QObject {
    Q_OBJECT

public:
    explicit HoldingRelay(quint16 serverPort, QObject* parent = nullptr);
    ~HoldingRelay() override;

    quint16 port() const;
    // "https://127.0.0.1:<port>"
    QString origin() const;
    // The next connection accepted is held.
    void holdNextConnection() { m_holdNext = true; }
    // While set, every connection accepted is held.
    void setHolding(bool holding) { m_holding = holding; }
    // Connections held so far, and those of them the client has not closed.
    int held() const { return int(m_heldSockets.size()); }
    int heldOpen() const;
    // Connections relayed to the server that neither end has closed.
    int relayedOpen() const;

private:
    void accept();

    QTcpServer* m_listener = nullptr;
    const quint16 m_serverPort;
    bool m_holdNext = false;
    bool m_holding = false;
    QList<QTcpSocket*> m_heldSockets;
    QList<QTcpSocket*> m_relayed;
};
