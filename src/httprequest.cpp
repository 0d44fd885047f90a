#include "httprequest.h"

#include "localization.h"
#include "proxychoice.h"
#include "replyfailuretext.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>

#include <atomic>

namespace {

constexpr char kOutgrewProperty[] = "hollowmereOutgrewLimit";
constexpr char kCertificateOutOfDateProperty[] = "hollowmereCertificateOutOfDate";

// Set by a test's thread, read by the network thread's requests.
std::atomic_int& timeoutOverrideMs()
{
    static std::atomic_int milliseconds = 0;
    return milliseconds;
}

QNetworkRequest makeRequest(const QUrl& url, const HttpRequest::Recipe& recipe,
                            const HttpRequest::Headers& headers)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         recipe.redirects == HttpRequest::Redirects::SameOrigin
                             ? QNetworkRequest::SameOriginRedirectPolicy
                             : QNetworkRequest::NoLessSafeRedirectPolicy);
    if (recipe.timeoutMs > 0) {
        const int forced = timeoutOverrideMs();
        request.setTransferTimeout(forced > 0 ? forced : recipe.timeoutMs);
    }
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    return request;
}

// Checked against the declared length before any body byte is read, and against
// what has piled up in the reply each time more arrives: the reply keeps the body
// until the caller reads it whole. The read buffer holds the network back just past
// the bound, however long the reading thread takes to look. A request that sends a
// body starts on the reply's next turn of the event loop and takes no size given
// before: the size is given again once it has started.
void limitBody(QNetworkReply* reply, qint64 limit)
{
    reply->setReadBufferSize(limit + 1);
    QMetaObject::invokeMethod(
        reply, [reply, limit] { reply->setReadBufferSize(limit + 1); }, Qt::QueuedConnection);
    const auto stopAbove = [reply, limit](qint64 bytes) {
        if (bytes <= limit || HttpRequest::outgrewLimit(reply))
            return;
        reply->setProperty(kOutgrewProperty, true);
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, stopAbove] {
        stopAbove(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    QObject::connect(reply, &QIODevice::readyRead, reply,
                     [reply, stopAbove] { stopAbove(reply->bytesAvailable()); });
}

// A certificate outside its validity is most often a computer clock gone wrong: the
// reply remembers it for its message.
void noteCertificateDates(QNetworkReply* reply)
{
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [reply](const QList<QSslError>& errors) {
                         for (const QSslError& error : errors) {
                             if (error.error() == QSslError::CertificateExpired ||
                                 error.error() == QSslError::CertificateNotYetValid)
                                 reply->setProperty(kCertificateOutOfDateProperty, true);
                         }
                     });
}

QNetworkReply* bounded(QNetworkReply* reply, const HttpRequest::Recipe& recipe)
{
    noteCertificateDates(reply);
    if (recipe.bodyLimit > 0)
        limitBody(reply, recipe.bodyLimit);
    return reply;
}

bool goesStraightTo(const QNetworkAccessManager* network, const QUrl& url)
{
    return ProxyChoice::forRequest(url, network).type() == QNetworkProxy::NoProxy;
}

// What Qt looks the proxy of a connection opened ahead to `origin` up under. The system's
// rules may answer it otherwise than the https requests that will take the connection: with
// "https_proxy" naming a proxy Qt cannot use, requests go straight to their server while the
// rules give this scheme "http_proxy".
QUrl preconnectLookup(const QUrl& origin)
{
    QUrl lookup;
    lookup.setScheme(QStringLiteral("preconnect-https"));
    lookup.setHost(origin.host());
    lookup.setPort(origin.port(443));
    return lookup;
}

QList<QNetworkReply*> repliesOf(const QNetworkAccessManager* network)
{
    return network->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly);
}

} // namespace

namespace HttpRequest {

QNetworkReply* get(QNetworkAccessManager* network, const QUrl& url, const Recipe& recipe,
                   const Headers& headers)
{
    return bounded(network->get(makeRequest(url, recipe, headers)), recipe);
}

QNetworkReply* post(QNetworkAccessManager* network, const QUrl& url, const Recipe& recipe,
                    const QByteArray& body, const Headers& headers)
{
    return bounded(network->post(makeRequest(url, recipe, headers), body), recipe);
}

// A connection opened ahead serves a request only when it speaks the same protocols as
// the request's own would. The manager makes a reply of its own for it, which it would
// keep until it goes itself.
QNetworkReply* connectAhead(QNetworkAccessManager* network, const QUrl& origin)
{
    if (origin.scheme() != QLatin1String("https") || origin.host().isEmpty() ||
        !goesStraightTo(network, origin) || !goesStraightTo(network, preconnectLookup(origin)))
        return nullptr;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setAllowedNextProtocols(
        {QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
    const QList<QNetworkReply*> before = repliesOf(network);
    network->connectToHostEncrypted(origin.host(), quint16(origin.port(443)), configuration);
    for (QNetworkReply* reply : repliesOf(network)) {
        if (!before.contains(reply)) {
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
            return reply;
        }
    }
    return nullptr;
}

bool answered(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

bool givenUpUnanswered(const QNetworkReply* reply)
{
    return reply->error() == QNetworkReply::OperationCanceledError && !answered(reply);
}

bool outgrewLimit(const QNetworkReply* reply)
{
    return reply->property(kOutgrewProperty).toBool();
}

QString errorText(const QNetworkReply* reply)
{
    if (outgrewLimit(reply))
        return Loc::text("common.error.replyTooLarge");
    if (reply->property(kCertificateOutOfDateProperty).toBool())
        return Loc::text("common.error.checkClock").arg(reply->errorString());
    return ReplyFailureText::of(reply);
}

void setTransferTimeoutForTesting(int milliseconds)
{
    timeoutOverrideMs() = qMax(0, milliseconds);
}

} // namespace HttpRequest
