/*
 * Turns a failed network reply into a message for the player: an HTTP status of 400 or more
 * becomes the server's answer, a known connection failure becomes its message filled with the
 * host, and anything else keeps the reply's own error text.
 */
#include "replyfailuretext.h"

#include "localization.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

// The address as the message shows it: no sign-in part, no query that may carry a key.
QString shownAddress(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

QString serverAnswer(const QNetworkReply* reply, int status)
{
    const QString reason =
        QString::fromUtf8(
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray())
            .trimmed();
    // With no reason phrase the final trim drops the trailing space, so status 503 with "Service
    // Unavailable" reads "503 Service Unavailable", and with none just "503".
    return Loc::text("common.error.serverAnswered")
        .arg(shownAddress(reply->url()),
             (QString::number(status) + QLatin1Char(' ') + reason).trimmed());
}

// The message key of a failure of the connection, given the server's host; null for the
// rest.
const char* connectionFailureKey(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
        return "common.error.hostNotFound";
    case QNetworkReply::ConnectionRefusedError:
        return "common.error.connectionRefused";
    case QNetworkReply::RemoteHostClosedError:
        return "common.error.connectionClosed";
    // The transfer time-out aborts a request as cancelled.
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return "common.error.noAnswerInTime";
    case QNetworkReply::TooManyRedirectsError:
        return "common.error.tooManyRedirects";
    case QNetworkReply::InsecureRedirectError:
        return "common.error.insecureRedirect";
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return "common.error.networkDown";
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return "common.error.proxyUnreachable";
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return "common.error.proxyAuthentication";
    default:
        return nullptr;
    }
}

} // namespace

namespace ReplyFailureText {

QString of(const QNetworkReply* reply)
{
    // A reply that never got an HTTP answer has no status attribute and reads 0 here, so it skips
    // the server branch.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Checked before the error code, so a 404, which also carries an error, is told as the
    // server's answer.
    if (status >= 400)
        return serverAnswer(reply, status);
    if (const char* key = connectionFailureKey(reply->error()))
        return Loc::text(key).arg(reply->url().host());
    // Failures with no key of their own, such as an SSL handshake failure, fall back to the
    // library's text.
    return reply->errorString();
}

} // namespace ReplyFailureText
