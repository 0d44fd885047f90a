/*
 * Implements a loopback HTTPS test server. TestServer listens with a QSslServer and wraps each
 * accepted socket in a TestServerConnection; as a friend, each connection updates the server's
 * request log and counters directly. A connection runs a small state machine: it buffers input,
 * parses one request's headers and body, logs it, and asks TestServer::replyFor for a TestReply.
 * It then writes the headers and streams the body in pieces, paced by bytesWritten or a timer.
 * TestReply values come from static builders refined by modifiers that return copies; their stall,
 * close, slow, chunked and endless fields steer how the body is written and whether the connection
 * stays open.
 */
#include "testserver.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <limits>
#include <memory>

namespace {

// Largest body piece written per pumpBody step for replies that are not slow; slow replies use
// their own chunk size instead.
constexpr qint64 PieceBytes = 64 * 1024;
// Above this much unsent data the body waits for the socket to drain, so large
// bodies stream instead of piling up in memory.
constexpr qint64 WriteHighWater = 256 * 1024;
// A client that sends more than this without the blank line ending its headers has its connection
// aborted instead of buffered further.
constexpr qsizetype MaxHeaderBytes = 64 * 1024;

// HM_TEST_SOURCE_DIR must be a string literal, since it is joined to the suffix at compile time;
// the trailing slash lets callers append file names directly.
QString certsDir()
{
    return QStringLiteral(HM_TEST_SOURCE_DIR "/support/certs/");
}

// Returns an empty array with a warning when the file can't be opened, so certificate and key
// loaders then get null objects instead of stopping.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("TestServer: cannot read %s", qPrintable(path));
        return {};
    }
    return file.readAll();
}

QByteArray reasonPhrase(int statusCode)
{
    switch (statusCode) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// Linear, case-insensitive search returning the first match, so with duplicate names the earliest
// appended wins; the pointer points into headers and is valid only while that list is unchanged.
const QByteArray* findHeader(const TestHeaders& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return &value;
    return nullptr;
}

bool hasHeader(const TestHeaders& headers, const QByteArray& name)
{
    return findHeader(headers, name) != nullptr;
}

QByteArray headerValue(const TestHeaders& headers, const QByteArray& name)
{
    const QByteArray* value = findHeader(headers, name);
    // Absent and empty-valued headers both give an empty array; hasHeader tells them apart.
    return value ? *value : QByteArray();
}

} // namespace

QByteArray TestRequest::header(const QByteArray& name) const
{
    return headerValue(headers, name);
}

bool TestRequest::hasHeader(const QByteArray& name) const
{
    return ::hasHeader(headers, name);
}

// Base of the other builders: the status stays at the default 200, and a Content-Type header is
// always appended, file replies included.
TestReply TestReply::ok(const QByteArray& body, const QByteArray& contentType)
{
    TestReply reply;
    reply.body = body;
    reply.headers.append({"Content-Type", contentType});
    return reply;
}

TestReply TestReply::json(const QByteArray& body, int statusCode)
{
    TestReply reply = ok(body, "application/json");
    reply.statusCode = statusCode;
    return reply;
}

TestReply TestReply::text(const QByteArray& body, int statusCode)
{
    TestReply reply = ok(body, "text/plain; charset=utf-8");
    reply.statusCode = statusCode;
    return reply;
}

// Goes through text(), so status replies carry a text/plain Content-Type even with an empty body.
TestReply TestReply::status(int statusCode, const QByteArray& body)
{
    return text(body, statusCode);
}

TestReply TestReply::notFound()
{
    return status(404, "not found");
}

TestReply TestReply::redirect(const QString& location, int statusCode)
{
    // Qt's client sometimes sends a request twice when its redirect arrives on a
    // kept-alive connection; closing it keeps request counts exact.
    return status(statusCode)
        .withHeader("Location", location.toUtf8())
        .withHeader("Connection", "close");
}

// The file is not touched here; startReply opens it when the reply is sent, so a missing file
// becomes a 404 at that moment.
TestReply TestReply::file(const QString& filePath, const QByteArray& contentType)
{
    TestReply reply = ok({}, contentType);
    reply.filePath = filePath;
    return reply;
}

// Appends instead of replacing, so adding the same name twice sends the header twice, and lookups
// then see the first value.
TestReply TestReply::withHeader(const QByteArray& name, const QByteArray& value) const
{
    TestReply reply = *this;
    reply.headers.append({name, value});
    return reply;
}

TestReply TestReply::delayed(int ms) const
{
    TestReply reply = *this;
    reply.delayMs = ms;
    return reply;
}

// A non-negative count arms the stall, while -1, the default, means never; startReply clamps the
// body limit to it and turns keep-alive off.
TestReply TestReply::stalledAfter(qint64 bodyBytes) const
{
    TestReply reply = *this;
    reply.stallAfterBytes = bodyBytes;
    return reply;
}

TestReply TestReply::closedAfter(qint64 bodyBytes) const
{
    TestReply reply = *this;
    reply.closeAfterBytes = bodyBytes;
    return reply;
}

// Chunk sizes below 1 are raised to 1 so each timer tick sends something; a non-zero
// slowChunkBytes is what marks the reply as slow in pumpBody.
TestReply TestReply::slow(int chunkBytes, int delayMs) const
{
    TestReply reply = *this;
    reply.slowChunkBytes = qMax(1, chunkBytes);
    reply.slowDelayMs = delayMs;
    return reply;
}

TestReply TestReply::chunked() const
{
    TestReply reply = *this;
    reply.chunkedEncoding = true;
    return reply;
}

// Builds on chunked() because an endless body has no length to announce in Content-Length.
TestReply TestReply::endless() const
{
    TestReply reply = chunked();
    reply.endlessBody = true;
    return reply;
}

// One client connection: reads requests one after another and writes their
// replies, keeping the connection alive between them unless told otherwise.
class TestServerConnection : public QObject {
public:
    TestServerConnection(TestServer* server, QSslSocket* socket);
    ~TestServerConnection() override;

private:
    // Headers and Body read a request; Replying lasts from dispatch until the reply is finished;
    // Closed ends reading and writing for good.
    enum class State { Headers, Body, Replying, Closed };

    void processInput();
    bool parseHeaders();
    bool readBody();
    bool readChunkedBody();
    void dispatch();
    void startReply(const TestReply& reply);
    void sendHeaders();
    void pumpBody();
    void bodyLimitReached();
    void maybeFinishReply();
    void finishReply();
    void connectionLost();
    void setInFlight(bool inFlight);

    TestServer* m_server;
    QSslSocket* m_socket;
    State m_state = State::Headers;
    // Bytes received but not yet consumed; it may already hold the start of a pipelined request
    // that follows the current one.
    QByteArray m_input;
    TestRequest m_request;
    // Parsed from Content-Length; a missing or unparsable header gives 0, meaning no body.
    qint64 m_contentLength = 0;
    bool m_requestChunked = false;
    bool m_clientWantsClose = false;
    // Whether this connection currently counts in the server's in-flight total, so each start is
    // paired with exactly one end.
    bool m_inFlight = false;
    // Guards connectionLost, which both the disconnected and the errorOccurred handlers can reach.
    bool m_lost = false;

    // The reply being written.
    TestReply m_reply;
    std::unique_ptr<QFile> m_file;
    // Length announced in the headers; the largest qint64 for endless bodies.
    qint64 m_bodySize = 0;
    // Body bytes to send before stopping: the full size, less when a stall or close is set, or 0
    // for HEAD.
    qint64 m_bodyLimit = 0;
    qint64 m_bodySent = 0;
    bool m_keepAlive = true;
    bool m_bodyComplete = false;
    // Set while a slow reply's timer is pending, so bytesWritten doesn't send the next piece
    // early.
    bool m_waitingForTimer = false;
};

// Reparents the socket so it dies with this connection and wires its signals into the state
// machine.
TestServerConnection::TestServerConnection(TestServer* server, QSslSocket* socket)
    : QObject(server), m_server(server), m_socket(socket)
{
    m_socket->setParent(this);
    // Small replies would otherwise wait for the peer's delayed acknowledgement.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Input is appended before parsing, so a request split across several reads is reassembled.
    connect(m_socket, &QIODevice::readyRead, this, [this] {
        m_input.append(m_socket->readAll());
        processInput();
    });
    // Drives streaming: once the body is complete it checks whether everything has drained;
    // otherwise it writes more, unless a slow-reply timer owns the next step.
    connect(m_socket, &QIODevice::bytesWritten, this, [this] {
        if (m_state != State::Replying)
            return;
        if (m_bodyComplete)
            maybeFinishReply();
        else if (!m_waitingForTimer)
            pumpBody();
    });
    // An endless body also waits for its encrypted bytes to leave (see pumpBody).
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, [this] {
        if (m_state == State::Replying && m_reply.endlessBody && !m_bodyComplete)
            pumpBody();
    });
    connect(m_socket, &QAbstractSocket::disconnected, this, &TestServerConnection::connectionLost);
    // Errors on a socket that is still connected are ignored; only those leaving it disconnected
    // end the connection.
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            connectionLost();
    });
    // Bytes that arrived before readyRead was connected would raise no signal, so they are taken
    // here; processing is queued so it runs after construction returns.
    m_input = m_socket->readAll();
    if (!m_input.isEmpty())
        QTimer::singleShot(0, this, &TestServerConnection::processInput);
}

// Detaches first so signals raised by abort no longer reach this object while it is being
// destroyed; the socket, a child, is deleted afterwards.
TestServerConnection::~TestServerConnection()
{
    m_socket->disconnect(this);
    m_socket->abort();
}

// Handles at most one request per call, because dispatch leaves the Replying state and ends the
// loop; finishReply queues the next call for any pipelined request, and a body still arriving
// resumes in Body on the next readyRead.
void TestServerConnection::processInput()
{
    while (m_state == State::Headers || m_state == State::Body) {
        if (m_state == State::Headers && !parseHeaders())
            return;
        if (m_state == State::Body) {
            if (!readBody())
                return;
            dispatch();
        }
    }
}

bool TestServerConnection::parseHeaders()
{
    // Waits for the blank line that ends the header block; until it arrives only the size cap is
    // checked.
    const qsizetype end = m_input.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_input.size() > MaxHeaderBytes)
            m_socket->abort();
        return false;
    }
    // Splitting on '\n' leaves a '\r' on each line, which the trimming of the request line and of
    // header names and values removes.
    const QList<QByteArray> lines = m_input.left(end).split('\n');
    m_input.remove(0, end + 4);

    // Expects exactly method, target and version, e.g. "GET /a?b=1 HTTP/1.1"; anything else aborts
    // the connection.
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3) {
        m_socket->abort();
        return false;
    }
    m_request = TestRequest();
    m_request.method = QString::fromLatin1(requestLine[0]);
    m_request.target = QString::fromLatin1(requestLine[1]);
    // For "/a?b=1" question is 2, giving path "/a" and query "b=1"; without a '?' question is -1,
    // and left(-1) returns the whole target as the path.
    const qsizetype question = m_request.target.indexOf(QLatin1Char('?'));
    m_request.path = m_request.target.left(question);
    m_request.query = question < 0 ? QString() : m_request.target.mid(question + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Lines without a colon, or starting with one, are skipped.
        if (colon > 0)
            m_request.headers.append(
                {lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }

    m_contentLength = m_request.header("Content-Length").toLongLong();
    m_requestChunked = m_request.header("Transfer-Encoding").toLower().contains("chunked");
    const QByteArray connection = m_request.header("Connection").toLower();
    // Any version closes when Connection contains "close"; an HTTP/1.0 client also closes unless
    // it asks for keep-alive.
    m_clientWantsClose = connection.contains("close") ||
                         (requestLine[2] == "HTTP/1.0" && !connection.contains("keep-alive"));
    m_state = State::Body;
    // A request counts as in flight from the moment its headers are complete.
    setInFlight(true);
    return true;
}

// Returns false until the whole body is buffered; the body bytes are then removed from m_input, so
// what remains belongs to the next request.
bool TestServerConnection::readBody()
{
    if (m_requestChunked)
        return readChunkedBody();
    if (m_input.size() < m_contentLength)
        return false;
    m_request.body = m_input.left(m_contentLength);
    m_input.remove(0, m_contentLength);
    return true;
}

bool TestServerConnection::readChunkedBody()
{
    for (;;) {
        const qsizetype lineEnd = m_input.indexOf("\r\n");
        if (lineEnd < 0)
            return false;
        bool ok = false;
        // Extensions after ';' are ignored and the size is hexadecimal, e.g. "1a" means 26 bytes;
        // a size line that isn't a number aborts the connection.
        const qint64 size = m_input.left(lineEnd).split(';').first().trimmed().toLongLong(&ok, 16);
        if (!ok) {
            m_socket->abort();
            return false;
        }
        if (size == 0) {
            // No trailers expected: the last chunk is followed by an empty line.
            if (m_input.size() < lineEnd + 4)
                return false;
            m_input.remove(0, lineEnd + 4);
            return true;
        }
        // A chunk needs its size line, CRLF, the data and a closing CRLF, e.g. "5\r\nhello\r\n"
        // needs 1 + 2 + 5 + 2 = 10 bytes.
        if (m_input.size() < lineEnd + 2 + size + 2)
            return false;
        // Each complete chunk is consumed at once, so a later call resumes with the next chunk
        // instead of starting over.
        m_request.body.append(m_input.mid(lineEnd + 2, size));
        m_input.remove(0, lineEnd + 2 + size + 2);
    }
}

void TestServerConnection::dispatch()
{
    m_state = State::Replying;
    // The request is logged before requestReceived is emitted, so a slot connected to it already
    // finds the request in the log.
    m_server->m_log.append(m_request);
    // A slot connected to requestReceived may destroy the server, and with it this connection, or
    // close the connection; the guard stops before touching either afterwards.
    QPointer<TestServerConnection> self(this);
    emit m_server->requestReceived(m_request.target);
    if (!self || m_state != State::Replying)
        return;
    // The reply is chosen now, not when a delay ends, so scripts advance in request order; the
    // delayed lambda holds its own copy.
    const TestReply reply = m_server->replyFor(m_request);
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, this, [this, reply] { startReply(reply); });
    else
        startReply(reply);
}

void TestServerConnection::startReply(const TestReply& reply)
{
    // Rechecked because a delayed call can fire after the connection has been lost.
    if (m_state != State::Replying)
        return;
    m_reply = reply;
    m_file.reset();
    if (!reply.filePath.isEmpty()) {
        m_file = std::make_unique<QFile>(reply.filePath);
        if (!m_file->open(QIODevice::ReadOnly)) {
            qWarning("TestServer: cannot open %s", qPrintable(reply.filePath));
            m_file.reset();
            m_reply = TestReply::notFound();
        }
    }
    // E.g. a 10-byte body with closedAfter(4) gives size 10 and limit 4: the headers announce 10
    // bytes, but only 4 are sent.
    m_bodySize = m_reply.endlessBody ? std::numeric_limits<qint64>::max()
                 : m_file            ? m_file->size()
                                     : m_reply.body.size();
    m_bodyLimit = m_bodySize;
    if (m_reply.stallAfterBytes >= 0)
        m_bodyLimit = qMin(m_bodyLimit, m_reply.stallAfterBytes);
    if (m_reply.closeAfterBytes >= 0)
        m_bodyLimit = qMin(m_bodyLimit, m_reply.closeAfterBytes);
    // HEAD replies announce the length but send no body.
    if (m_request.method == QLatin1String("HEAD"))
        m_bodyLimit = 0;
    m_bodySent = 0;
    m_bodyComplete = false;
    m_waitingForTimer = false;
    // Any stall or close, a client asking to close, or a reply Connection header containing
    // "close" turns keep-alive off.
    m_keepAlive = !m_clientWantsClose && m_reply.closeAfterBytes < 0 &&
                  m_reply.stallAfterBytes < 0 &&
                  !headerValue(m_reply.headers, "Connection").toLower().contains("close");
    sendHeaders();
    pumpBody();
}

void TestServerConnection::sendHeaders()
{
    // Writes the status line, then the reply's own headers in order, then the framing headers the
    // reply didn't set; a reply's own Content-Length or Connection header is sent unchanged and
    // nothing replaces it.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(m_reply.statusCode) + ' ' +
                      reasonPhrase(m_reply.statusCode) + "\r\n";
    for (const auto& [name, value] : m_reply.headers)
        head += name + ": " + value + "\r\n";
    if (m_reply.chunkedEncoding)
        head += "Transfer-Encoding: chunked\r\n";
    else if (!hasHeader(m_reply.headers, "Content-Length"))
        head += "Content-Length: " + QByteArray::number(m_bodySize) + "\r\n";
    if (!hasHeader(m_reply.headers, "Connection"))
        head += m_keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "\r\n";
    m_socket->write(head);
}

// Writes pieces until the limit, the high-water mark or a slow-reply pause stops it; it is
// re-entered from bytesWritten, encryptedBytesWritten or the slow timer.
void TestServerConnection::pumpBody()
{
    m_waitingForTimer = false;
    const bool slow = m_reply.slowChunkBytes > 0;
    while (m_state == State::Replying && !m_bodyComplete) {
        if (m_bodySent >= m_bodyLimit) {
            bodyLimitReached();
            return;
        }
        // An endless body also waits for its encrypted bytes to leave: TLS moves the
        // plain text on at once, and the encrypted bytes would pile up without end.
        const qint64 waiting = m_socket->bytesToWrite() +
                               (m_reply.endlessBody ? m_socket->encryptedBytesToWrite() : 0);
        // Slow replies skip the high-water check, since they send one small piece per timer tick.
        if (!slow && waiting > WriteHighWater)
            return; // bytesWritten resumes
        // Pieces never pass the limit: with a limit of 100000 and 65536 already sent, the next
        // piece is 34464 bytes.
        const qint64 pieceSize =
            qMin<qint64>(slow ? m_reply.slowChunkBytes : PieceBytes, m_bodyLimit - m_bodySent);
        const QByteArray piece = m_reply.endlessBody ? QByteArray(pieceSize, 'x')
                                 : m_file            ? m_file->read(pieceSize)
                                                     : m_reply.body.mid(m_bodySent, pieceSize);
        // The piece size is always positive here, so an empty piece can only come from a file that
        // ended early or failed to read.
        if (piece.isEmpty()) {
            qWarning("TestServer: cannot read %s", qPrintable(m_reply.filePath));
            m_socket->abort();
            return;
        }
        // Each piece is its own chunk, prefixed by its size in hex, e.g. a 4096-byte piece by
        // "1000\r\n".
        if (m_reply.chunkedEncoding)
            m_socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        else
            m_socket->write(piece);
        m_bodySent += piece.size();
        m_server->m_bodyBytesSent += piece.size();
        // After the last piece no timer is started; the loop goes straight on to bodyLimitReached.
        if (slow && m_bodySent < m_bodyLimit) {
            m_waitingForTimer = true;
            QTimer::singleShot(m_reply.slowDelayMs, this, &TestServerConnection::pumpBody);
            return;
        }
    }
}

// Decides what happens once m_bodyLimit bytes are out: stall, close mid-body, or finish the body
// normally.
void TestServerConnection::bodyLimitReached()
{
    const bool head = m_request.method == QLatin1String("HEAD");
    constexpr qint64 Never = std::numeric_limits<qint64>::max();
    const qint64 stallAt = m_reply.stallAfterBytes >= 0 ? m_reply.stallAfterBytes : Never;
    const qint64 closeAt = m_reply.closeAfterBytes >= 0 ? m_reply.closeAfterBytes : Never;
    // A stall wins over a close at the same or a later point; a stall beyond the body's end
    // doesn't apply, so the body finishes.
    if (!head && stallAt <= m_bodySize && stallAt <= closeAt)
        return; // stalled: hold the connection open and send nothing more
    // E.g. closedAfter(4) on a 10-byte body closes here; closedAfter(20) lies past the end and
    // falls through to a normal finish, with keep-alive already off.
    if (!head && closeAt <= m_bodySize) {
        // Closed mid-body: what was queued still goes out before the close.
        m_state = State::Closed;
        m_socket->disconnectFromHost();
        return;
    }
    // The terminating zero-length chunk; HEAD replies send none.
    if (m_reply.chunkedEncoding && !head)
        m_socket->write("0\r\n\r\n");
    m_bodyComplete = true;
    // Finishing waits for the socket to drain; if bytes remain, the bytesWritten handler calls
    // maybeFinishReply later.
    maybeFinishReply();
}

void TestServerConnection::maybeFinishReply()
{
    if (m_socket->bytesToWrite() == 0)
        finishReply();
}

void TestServerConnection::finishReply()
{
    // Drops the finished reply's file and data, then either closes the connection or goes back to
    // reading headers.
    m_file.reset();
    m_reply = TestReply();
    setInFlight(false);
    if (!m_keepAlive) {
        m_state = State::Closed;
        m_socket->disconnectFromHost();
        return;
    }
    m_state = State::Headers;
    // Queued so a reply written inside a readyRead doesn't recurse.
    QTimer::singleShot(0, this, &TestServerConnection::processInput);
}

void TestServerConnection::connectionLost()
{
    // Runs at most once; the connection leaves the server's list before its deferred deletion, so
    // the server's destructor won't delete it a second time.
    if (m_lost)
        return;
    m_lost = true;
    m_state = State::Closed;
    setInFlight(false);
    m_server->m_connections.removeOne(this);
    deleteLater();
}

void TestServerConnection::setInFlight(bool inFlight)
{
    // Only changes are reported, so repeated calls with the same value leave the server's counters
    // alone.
    if (inFlight == m_inFlight)
        return;
    m_inFlight = inFlight;
    if (inFlight)
        m_server->requestStarted();
    else
        m_server->requestEnded();
}

TestServer::TestServer(QObject* parent) : QObject(parent), m_server(new QSslServer(this))
{
    // Trusts the test authority process-wide first, then serves the test certificate and key, asks
    // no client certificate, and offers only HTTP/1.1 through ALPN.
    trustTestCertificate();

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(readAll(certsDir() + "server.pem")));
    configuration.setPrivateKey(QSslKey(readAll(certsDir() + "server.key"), QSsl::Rsa));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setAllowedNextProtocols({QByteArray(QSslConfiguration::NextProtocolHttp1_1)});
    m_server->setSslConfiguration(configuration);

    connect(m_server, &QTcpServer::pendingConnectionAvailable, this,
            &TestServer::acceptConnections);
    // Port 0 lets the system pick a free port, which port() reports; a failed listen only warns,
    // so tests should check isListening.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qWarning("TestServer: cannot listen: %s", qPrintable(m_server->errorString()));
}

TestServer::~TestServer()
{
    // Stops accepting first, then deletes each live connection, whose destructor aborts its
    // socket.
    m_server->close();
    const QList<TestServerConnection*> connections = m_connections;
    m_connections.clear();
    qDeleteAll(connections);
}

void TestServer::acceptConnections()
{
    // Drains every pending connection; sockets that are not QSslSocket are skipped and not counted
    // in m_accepted.
    while (m_server->hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(m_server->nextPendingConnection());
        if (!socket)
            continue;
        ++m_accepted;
        m_connections.append(new TestServerConnection(this, socket));
    }
}

bool TestServer::isListening() const
{
    return m_server->isListening();
}

quint16 TestServer::port() const
{
    return m_server->serverPort();
}

QString TestServer::origin() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

QString TestServer::closedOrigin()
{
    // Asks the system for a free loopback port, then closes the probe, so nothing is listening
    // there when the origin is used.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("https://127.0.0.1:%1").arg(port);
}

QUrl TestServer::url(const QString& pathAndQuery) const
{
    return QUrl(origin() + pathAndQuery);
}

void TestServer::route(const QString& pathOrTarget, const TestReply& reply)
{
    route(pathOrTarget, QList<TestReply>{reply});
}

void TestServer::route(const QString& pathOrTarget, const QList<TestReply>& script)
{
    Route route;
    // An empty script becomes a single 404, so nextReply always has an element; a fresh Route also
    // restarts the script counter at 0.
    route.script = script.isEmpty() ? QList<TestReply>{TestReply::notFound()} : script;
    m_routes.insert(pathOrTarget, route);
}

void TestServer::route(const QString& pathOrTarget, const TestHandler& handler)
{
    Route route;
    route.handler = handler;
    m_routes.insert(pathOrTarget, route);
}

void TestServer::routePrefix(const QString& prefix, const TestReply& reply)
{
    Route route;
    route.script = {reply};
    // Removing any entry with the same prefix keeps one route per prefix; list order doesn't
    // matter because lookup picks the longest prefix.
    m_prefixRoutes.removeIf([&](const auto& entry) { return entry.first == prefix; });
    m_prefixRoutes.append({prefix, route});
}

void TestServer::routePrefix(const QString& prefix, const TestHandler& handler)
{
    Route route;
    route.handler = handler;
    m_prefixRoutes.removeIf([&](const auto& entry) { return entry.first == prefix; });
    m_prefixRoutes.append({prefix, route});
}

void TestServer::removeRoute(const QString& pathOrTarget)
{
    // Clears the key from both tables, so an exact route and a prefix route with the same string
    // both go.
    m_routes.remove(pathOrTarget);
    m_prefixRoutes.removeIf([&](const auto& entry) { return entry.first == pathOrTarget; });
}

void TestServer::clearRoutes()
{
    m_routes.clear();
    m_prefixRoutes.clear();
}

TestServer::Route* TestServer::findRoute(const TestRequest& request)
{
    // The full target wins over the bare path, and prefixes are compared against the path only;
    // e.g. prefixes "/a" and "/a/b" for path "/a/b/c" pick "/a/b". The returned pointer is valid
    // only until the tables change.
    if (auto it = m_routes.find(request.target); it != m_routes.end())
        return &it.value();
    if (auto it = m_routes.find(request.path); it != m_routes.end())
        return &it.value();
    Route* best = nullptr;
    qsizetype bestLength = -1;
    for (auto& [prefix, route] : m_prefixRoutes) {
        if (request.path.startsWith(prefix) && prefix.size() > bestLength) {
            best = &route;
            bestLength = prefix.size();
        }
    }
    return best;
}

TestReply TestServer::nextReply(Route& route)
{
    // With a 3-reply script, requests get replies 0, 1, 2, 2, 2…: the index is clamped to the last
    // element while next keeps growing.
    const TestReply reply = route.script.at(qMin(route.next, int(route.script.size()) - 1));
    ++route.next;
    return reply;
}

TestReply TestServer::replyFor(const TestRequest& request)
{
    Route* route = findRoute(request);
    if (!route)
        return TestReply::notFound();
    // A handler may change the routes while it runs: work on a copy.
    if (route->handler) {
        const TestHandler handler = route->handler;
        return handler(request);
    }
    return nextReply(*route);
}

QList<TestRequest> TestServer::requests(const QString& pathOrTarget) const
{
    // A '?' in the argument switches the comparison from path to whole target, the same rule that
    // route keys follow.
    const bool wholeTarget = pathOrTarget.contains(QLatin1Char('?'));
    QList<TestRequest> matching;
    for (const TestRequest& request : m_log)
        if ((wholeTarget ? request.target : request.path) == pathOrTarget)
            matching.append(request);
    return matching;
}

int TestServer::requestCount(const QString& pathOrTarget) const
{
    return int(requests(pathOrTarget).size());
}

void TestServer::clearLog()
{
    m_log.clear();
}

void TestServer::requestStarted()
{
    ++m_inFlight;
    // Keeps the peak in-flight count for maxConcurrent.
    m_maxConcurrent = qMax(m_maxConcurrent, m_inFlight);
}

void TestServer::requestEnded()
{
    --m_inFlight;
}

QByteArray TestServer::templated(const QByteArray& content) const
{
    // Works on a copy, since replace modifies its array in place.
    QByteArray result = content;
    return result.replace("{{BASE}}", origin().toUtf8());
}

QByteArray TestServer::fixture(const QString& relativePath) const
{
    return templated(readAll(fixturePath(relativePath)));
}

QString TestServer::fixturePath(const QString& relativePath)
{
    return QStringLiteral(HM_TEST_SOURCE_DIR "/fixtures/") + relativePath;
}

QString TestServer::caCertificatePath()
{
    return certsDir() + QStringLiteral("ca.pem");
}

QSslCertificate TestServer::caCertificate()
{
    return QSslCertificate(readAll(caCertificatePath()));
}

void TestServer::trustTestCertificate()
{
    trust(caCertificate());
}

void TestServer::trust(const QSslCertificate& ca)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Skips null certificates, e.g. from an unreadable file, and ones already present, so repeated
    // calls change nothing; the default only applies to configurations created from it afterwards.
    if (ca.isNull() || configuration.caCertificates().contains(ca))
        return;
    configuration.addCaCertificate(ca);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void TestServer::useCertificate(const QString& name, bool trusted)
{
    const QSslCertificate certificate(readAll(fixturePath("certs/" + name + ".pem")));
    if (trusted)
        trust(certificate);
    // Only the listener's configuration changes, so connections already established keep the
    // certificate they negotiated.
    QSslConfiguration configuration = m_server->sslConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(QSslKey(readAll(fixturePath("certs/" + name + ".key")), QSsl::Rsa));
    m_server->setSslConfiguration(configuration);
}
