#include "authservice.h"

#include "agentjar.h"
#include "download.h"
#include "httprequest.h"
#include "localization.h"
#include "pathrules.h"
#include "remoteaddresses.h"
#include "systempath.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUuid>

#include <cstdio>

namespace {

const QString kInjectorFileName = QStringLiteral("authlib-injector.jar");
const QString kInjectorManifestPath = QStringLiteral("/artifact/latest.json");
const QString kAuthenticatePath = QStringLiteral("/auth/authenticate");
const QString kValidatePath = QStringLiteral("/auth/validate");
const QString kRefreshPath = QStringLiteral("/auth/refresh");
const QString kUserType = QStringLiteral("ELYBY");
constexpr int kStatusOk = 200;
// At most this many characters of an unexpected answer's content type, and of its text,
// reach a message.
constexpr int kShownAnswerLength = 60;

// A server that accepts the connection and never answers must not keep a
// launch waiting for ever. The bodies carry passwords and tokens: no redirect may
// take them to another host.
const HttpRequest::Recipe kAccountRecipe{30000, HttpRequest::Redirects::SameOrigin,
                                         HttpRequest::kReplyLimit};
const HttpRequest::Recipe kInjectorInfoRecipe{30000, HttpRequest::Redirects::NoLessSafe,
                                              HttpRequest::kReplyLimit};
const HttpRequest::Recipe kInjectorJarRecipe{30000, HttpRequest::Redirects::NoLessSafe,
                                             HttpRequest::kStreamed};

// The agent is downloaded beside its place, and takes it only once known to be the agent.
QString downloadPathOf(const QString& jarPath)
{
    return jarPath + QStringLiteral(".download");
}

// Puts the downloaded file in the agent's place; the message why it was not, or empty.
QString placeAgent(const QString& downloaded, const QString& jarPath)
{
    QString error;
    if (!AgentJar::isAgent(downloaded))
        error = Loc::text("auth.ely.error.injectorNotAgent");
    else if (std::rename(SystemPath::encode(downloaded).constData(),
                         SystemPath::encode(jarPath).constData()) != 0)
        error = Loc::text("common.error.saveFailed").arg(PathRules::native(jarPath));
    if (!error.isEmpty())
        QFile::remove(downloaded);
    return error;
}

QString normalizeUuid(QString id)
{
    return id.remove(QLatin1Char('-'));
}

AuthResult failure(const QString& error)
{
    AuthResult result;
    result.error = error;
    return result;
}

// Nothing but the transfer time-out and the body bound aborts a request of this service.
QString replyErrorText(QNetworkReply::NetworkError error, const QString& text)
{
    return error == QNetworkReply::OperationCanceledError ? Loc::text("auth.error.timedOut") : text;
}

QString replyErrorText(const QNetworkReply* reply)
{
    if (HttpRequest::outgrewLimit(reply))
        return HttpRequest::errorText(reply);
    return replyErrorText(reply->error(), HttpRequest::errorText(reply));
}

QString unreachable(const QString& networkError)
{
    return Loc::text("auth.ely.error.unreachable").arg(networkError);
}

// Identity fields of a sign-in or refresh reply.
void readProfile(const QJsonObject& reply, AuthResult* result)
{
    const QJsonObject profile = reply.value(QLatin1String("selectedProfile")).toObject();
    result->name = profile.value(QLatin1String("name")).toString();
    result->uuid = normalizeUuid(profile.value(QLatin1String("id")).toString());
    result->accessToken = reply.value(QLatin1String("accessToken")).toString();
    result->userType = kUserType;
}

QString serverMessage(int status, const QJsonObject& reply)
{
    const QString errorMessage = reply.value(QLatin1String("errorMessage")).toString();
    if (!errorMessage.isEmpty())
        return errorMessage;
    const QString error = reply.value(QLatin1String("error")).toString();
    if (!error.isEmpty())
        return error;
    return Loc::text("auth.error.serverCode").arg(status);
}

AuthResult authenticateResult(const SignInReply& answer, const QString& clientToken)
{
    const auto& [status, reply, networkError, unexpected] = answer;
    AuthResult result;
    result.clientToken = clientToken;
    if (!networkError.isEmpty()) {
        result.error = unreachable(networkError);
        return result;
    }
    if (!unexpected.isEmpty()) {
        result.error = Loc::text("auth.ely.error.tryLater").arg(unexpected);
        return result;
    }
    if (status == kStatusOk) {
        readProfile(reply, &result);
        result.ok = !result.name.isEmpty() && !result.accessToken.isEmpty();
        if (!result.ok)
            result.error = Loc::text("auth.ely.error.noGameProfile");
        return result;
    }
    const QString message = serverMessage(status, reply);
    result.twoFactorRequired = message.contains(QLatin1String("two factor"), Qt::CaseInsensitive);
    result.error = result.twoFactorRequired ? Loc::text("auth.ely.error.twoFactor") : message;
    return result;
}

QString clientTokenOrNew(const QString& clientToken)
{
    return clientToken.isEmpty() ? AuthService::generateClientToken() : clientToken;
}

// Printable characters on one line, at most kShownAnswerLength of them: what a server sent
// reaches a message as plain text.
QString shownPart(const QString& text)
{
    QString shown;
    for (const QChar c : text) {
        if (c.isPrint() || c.isSpace())
            shown.append(c);
    }
    shown = shown.simplified();
    if (shown.size() > kShownAnswerLength)
        shown = shown.left(kShownAnswerLength) + QChar(0x2026);
    return shown;
}

// What a success that is not a JSON object holds instead: its content type and the start
// of its text.
QString unexpectedAnswer(const QNetworkReply* reply, const QByteArray& data)
{
    QStringList parts;
    const QString type = shownPart(QString::fromLatin1(reply->rawHeader("Content-Type")));
    if (!type.isEmpty())
        parts.append(type);
    // Enough bytes for the characters shown, whatever their encoded length.
    const QString start = shownPart(QString::fromUtf8(data.left(kShownAnswerLength * 4)));
    if (!start.isEmpty())
        parts.append(start);
    return Loc::text("auth.error.unexpectedAnswer")
        .arg(reply->url().host(), parts.join(QStringLiteral(": ")));
}

bool isHttpsAddress(const QUrl& url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

} // namespace

SignInReply readSignInReply(QNetworkReply* reply)
{
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An aborted reply is closed and has nothing left to read.
    const QByteArray data = reply->isOpen() ? reply->readAll() : QByteArray();
    // A reply cut off by the time-out or by its connection is no answer, even after its
    // status line: what came of its body is not what the service meant to say. The
    // network layer's errors are the ones below the proxy's.
    const bool cutOff = reply->error() != QNetworkReply::NoError &&
                        reply->error() < QNetworkReply::ProxyConnectionRefusedError;
    const bool noAnswer = (status == 0 && reply->error() != QNetworkReply::NoError) || cutOff;
    if (noAnswer)
        return {0, QJsonObject(), replyErrorText(reply), QString()};
    const QJsonDocument document = QJsonDocument::fromJson(data);
    // An empty success is what a token check answers; a missing member tells of the others.
    const bool unexpected = status == kStatusOk && !data.isEmpty() && !document.isObject();
    return {status, document.object(), QString(),
            unexpected ? unexpectedAnswer(reply, data) : QString()};
}

AuthService::AuthService(QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this))
{
}

AuthResult AuthService::offline(const QString& nickname)
{
    if (nickname.isEmpty())
        return failure(Loc::text("auth.offline.error.noNickname"));

    QByteArray digest = QCryptographicHash::hash(
        QStringLiteral("OfflinePlayer:%1").arg(nickname).toUtf8(), QCryptographicHash::Md5);
    // Name-based UUID layout: version 3, RFC 4122 variant.
    digest[6] = char((quint8(digest[6]) & 0x0F) | 0x30);
    digest[8] = char((quint8(digest[8]) & 0x3F) | 0x80);

    AuthResult result;
    result.ok = true;
    result.name = nickname;
    result.uuid = QString::fromLatin1(digest.toHex());
    result.accessToken = QStringLiteral("0");
    result.clientToken = QStringLiteral("0");
    result.userType = QStringLiteral("legacy");
    return result;
}

QString AuthService::generateClientToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void AuthService::loginElyBy(const QString& login, const QString& password,
                             const QString& clientToken, const QString& accessToken,
                             const AuthCallback& done)
{
    if (login.isEmpty()) {
        done(failure(Loc::text("auth.ely.error.noLogin")));
        return;
    }
    const QString token = clientTokenOrNew(clientToken);
    if (accessToken.isEmpty()) {
        authenticate(login, password, token, done);
        return;
    }
    validateStoredToken(login, password, token, accessToken, done);
}

void AuthService::loginElyByWithTotp(const QString& login, const QString& password,
                                     const QString& code, const QString& clientToken,
                                     const AuthCallback& done)
{
    authenticate(login, password + QLatin1Char(':') + code, clientTokenOrNew(clientToken), done);
}

void AuthService::authenticate(const QString& username, const QString& password,
                               const QString& clientToken, const AuthCallback& done)
{
    if (password.isEmpty()) {
        done(failure(Loc::text("auth.ely.error.noPassword")));
        return;
    }
    emit progress(Loc::text("auth.ely.progress.signingIn"));
    const QJsonObject body{{QStringLiteral("clientToken"), clientToken},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("requestUser"), true},
                           {QStringLiteral("username"), username}};
    postJson(kAuthenticatePath, body, [clientToken, done](const SignInReply& answer) {
        done(authenticateResult(answer, clientToken));
    });
}

void AuthService::validateStoredToken(const QString& login, const QString& password,
                                      const QString& clientToken, const QString& accessToken,
                                      const AuthCallback& done)
{
    emit progress(Loc::text("auth.ely.progress.checkingToken"));
    const QJsonObject body{{QStringLiteral("accessToken"), accessToken}};
    postJson(kValidatePath, body,
             [this, login, password, clientToken, accessToken, done](const SignInReply& answer) {
                 if (!answer.networkError.isEmpty()) {
                     done(failure(unreachable(answer.networkError)));
                     return;
                 }
                 // A page in place of the service's answer confirms no token.
                 if (answer.status != kStatusOk || !answer.unexpected.isEmpty()) {
                     refreshStoredToken(login, password, clientToken, accessToken, done);
                     return;
                 }
                 AuthResult result;
                 result.ok = true;
                 result.accessToken = accessToken;
                 result.clientToken = clientToken;
                 result.userType = kUserType;
                 done(result);
             });
}

void AuthService::refreshStoredToken(const QString& login, const QString& password,
                                     const QString& clientToken, const QString& accessToken,
                                     const AuthCallback& done)
{
    emit progress(Loc::text("auth.ely.progress.refreshingToken"));
    const QJsonObject body{{QStringLiteral("accessToken"), accessToken},
                           {QStringLiteral("clientToken"), clientToken},
                           {QStringLiteral("requestUser"), true}};
    postJson(kRefreshPath, body,
             [this, login, password, clientToken, done](const SignInReply& answer) {
                 if (answer.status != kStatusOk || !answer.unexpected.isEmpty()) {
                     authenticate(login, password, clientToken, done);
                     return;
                 }
                 AuthResult result;
                 readProfile(answer.body, &result);
                 result.ok = true;
                 result.clientToken = clientToken;
                 done(result);
             });
}

void AuthService::postJson(const QString& path, const QJsonObject& body, JsonReplyHandler handler)
{
    QNetworkReply* reply = HttpRequest::post(
        m_network, QUrl(RemoteAddresses::url(RemoteAddresses::Service::AccountService, path)),
        kAccountRecipe, QJsonDocument(body).toJson(QJsonDocument::Compact),
        {{"Content-Type", "application/json"}});
    connect(reply, &QNetworkReply::finished, this,
            [reply, handler = std::move(handler)] { handler(readSignInReply(reply)); });
}

void AuthService::ensureAuthlibInjector(const QString& directory, const InjectorCallback& done)
{
    // A directory that cannot be made shows up below as a failed save.
    QDir().mkpath(directory);
    const QString jarPath = directory + QLatin1Char('/') + kInjectorFileName;
    // Anything else at its place (a file an older version's crash left empty, say) would
    // fail every launch at start, with no way on but removing it by hand: it is fetched
    // again.
    if (AgentJar::isAgent(jarPath)) {
        done(jarPath, QString());
        return;
    }
    emit progress(Loc::text("auth.ely.progress.downloadingInjector"));
    QNetworkReply* reply =
        HttpRequest::get(m_network,
                         QUrl(RemoteAddresses::url(RemoteAddresses::Service::InjectorMetadata,
                                                   kInjectorManifestPath)),
                         kInjectorInfoRecipe);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, jarPath, done] { onInjectorMetadata(reply, jarPath, done); });
}

void AuthService::onInjectorMetadata(QNetworkReply* reply, const QString& jarPath,
                                     const InjectorCallback& done)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        done(QString(), Loc::text("auth.ely.error.injectorInfoFailed").arg(replyErrorText(reply)));
        return;
    }
    const QByteArray data = reply->readAll();
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject()) {
        done(QString(),
             Loc::text("auth.ely.error.injectorInfoFailed").arg(unexpectedAnswer(reply, data)));
        return;
    }
    const QJsonObject metadata = document.object();
    const QString downloadUrl = metadata.value(QLatin1String("download_url")).toString();
    const QString sha256 = metadata.value(QLatin1String("checksums"))
                               .toObject()
                               .value(QLatin1String("sha256"))
                               .toString();
    if (downloadUrl.isEmpty()) {
        done(QString(), Loc::text("auth.ely.error.injectorNoUrl"));
        return;
    }
    const QUrl url(downloadUrl);
    if (!isHttpsAddress(url)) {
        done(QString(), Loc::text("auth.ely.error.injectorInsecureUrl"));
        return;
    }
    // Written aside and moved into place whole, after its digest matched. The metadata
    // gives the digest in lower case; another spelling is no match.
    DownloadTarget target(url, downloadPathOf(jarPath), sha256, QCryptographicHash::Sha256);
    target.digestCase = Qt::CaseSensitive;
    Download* download = Download::start(m_network, target, kInjectorJarRecipe, {}, this);
    if (!download) {
        done(QString(), Loc::text("common.error.saveFailed").arg(PathRules::native(jarPath)));
        return;
    }
    connect(download, &Download::ended, this,
            [this, download, jarPath, done] { onInjectorJar(download, jarPath, done); });
}

void AuthService::onInjectorJar(Download* download, const QString& jarPath,
                                const InjectorCallback& done)
{
    download->deleteLater();
    if (download->outcome() == Download::Outcome::Saved) {
        const QString error = placeAgent(download->target().path, jarPath);
        done(error.isEmpty() ? jarPath : QString(), error);
        return;
    }
    const auto transfer = [download](const QString& reason) {
        return Loc::text("auth.ely.error.injectorDownloadFailed")
            .arg(replyErrorText(download->networkError(), reason));
    };
    done(QString(),
         download->failureMessage(
             {.transfer = transfer,
              .checksum = Loc::text("auth.ely.error.injectorChecksum"),
              .disk = Loc::text("common.error.saveFailed").arg(PathRules::native(jarPath))}));
}
