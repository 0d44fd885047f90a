/*
 * Signs a Microsoft account in to the game as a chain of asynchronous HTTP steps. A code or
 * refresh token is posted as a form to the Microsoft token endpoint, and the token it returns is
 * posted as JSON for an Xbox user token. That token is traded for an XSTS token and user hash,
 * those for a game-services token, and that token finally fetches the profile. Each step starts
 * from the previous step's reply handler and captures the refresh token, xuid and callback later
 * steps need; the first step that fails calls the callback and ends the chain. All requests share
 * the service's one network manager and one recipe.
 */
#include "msaauthservice.h"

#include "httprequest.h"
#include "localization.h"
#include "remoteaddresses.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>
#include <optional>
#include <utility>

namespace {

using RemoteAddresses::Service;

// Paths joined to each service's base address by serviceUrl(); the redirect path is also what
// matchRedirect() compares against.
const QString kAuthorizePath = QStringLiteral("/oauth20_authorize.srf");
const QString kTokenPath = QStringLiteral("/oauth20_token.srf");
const QString kRedirectPath = QStringLiteral("/oauth20_desktop.srf");
const QString kXboxAuthPath = QStringLiteral("/user/authenticate");
const QString kXstsPath = QStringLiteral("/xsts/authorize");
const QString kMinecraftLoginPath = QStringLiteral("/authentication/login_with_xbox");
const QString kProfilePath = QStringLiteral("/minecraft/profile");

// Identifiers of the parties the two Xbox tokens are issued for; the services
// expect exactly these texts, they are never contacted.
const QString kXboxRelyingParty = QStringLiteral("http://auth.xboxlive.com");
const QString kGameServicesRelyingParty = QStringLiteral("rp://api.minecraftservices.com/");
// Put in front of the Microsoft token in the Xbox Live request: the client
// identifier in use expects the bare token.
const QString kRpsTicketPrefix;

const QString kUserType = QStringLiteral("msa");
// Fallback when the game-services reply gives no finite whole-number expires_in; 86400 seconds is
// one day.
constexpr qint64 kDefaultTokenLifetimeSeconds = 86400;
constexpr int kStatusOk = 200;
constexpr int kStatusRequestTimeout = 408;
constexpr int kStatusTooManyRequests = 429;
// Every status from this one up counts as unavailable in unavailableNow().
constexpr int kFirstServerError = 500;

// One recipe for every request of the chain, so each step runs under the same limits and redirect
// policy.
const HttpRequest::Recipe kRecipe{20000, HttpRequest::Redirects::NoLessSafe,
                                  HttpRequest::kReplyLimit};

QUrl serviceUrl(Service service, const QString& path)
{
    return QUrl(RemoteAddresses::url(service, path));
}

// The same text goes into the authorization URL and both token forms, and matchRedirect() parses
// it to recognise the end of sign-in.
QString redirectUri()
{
    return RemoteAddresses::url(Service::MicrosoftLogin, kRedirectPath);
}

// Only the host is used: as the scope's middle part and as SiteName in the Xbox request.
QString xboxAuthHost()
{
    return serviceUrl(Service::XboxUserAuth, kXboxAuthPath).host();
}

QString scope()
{
    // For a host "a.example" this gives "service::a.example::MBI_SSL".
    return QStringLiteral("service::%1::MBI_SSL").arg(xboxAuthHost());
}

using FormPairs = QList<std::pair<QString, QString>>;

// Every character but the unreserved ones is percent-encoded, so a "+" in a
// code or refresh token is not read back as a space.
QByteArray encodeForm(const FormPairs& pairs)
{
    // Example: pairs ("a","x y") and ("b","1+2") give "a=x%20y&b=1%2B2"; an empty list gives empty
    // bytes.
    QByteArray encoded;
    for (const auto& [name, value] : pairs) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return encoded;
}

// Form that trades the sign-in window's code; it carries the same redirect URI the authorization
// URL was built with.
QByteArray codeForm(const QString& code)
{
    return encodeForm({{QStringLiteral("client_id"), MsaAuthService::clientId()},
                       {QStringLiteral("code"), code},
                       {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                       {QStringLiteral("redirect_uri"), redirectUri()}});
}

// Unlike the code form, this one also sends the scope.
QByteArray refreshForm(const QString& refreshToken)
{
    return encodeForm({{QStringLiteral("client_id"), MsaAuthService::clientId()},
                       {QStringLiteral("refresh_token"), refreshToken},
                       {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                       {QStringLiteral("redirect_uri"), redirectUri()},
                       {QStringLiteral("scope"), scope()}});
}

// No answer (status 0), a server error, or a request to come back later: the
// service could not serve the sign-in now, which says nothing about the session.
bool unavailableNow(int status)
{
    // Example: 0, 408, 429 and 503 give true; 400, 401 and 404 give false, so those count as
    // refusals.
    return status == 0 || status == kStatusRequestTimeout || status == kStatusTooManyRequests ||
           status >= kFirstServerError;
}

AuthResult failure(const QString& error, bool serviceUnavailable = false)
{
    // A default AuthResult with only the error and the flag set; ok keeps its default.
    AuthResult result;
    result.error = error;
    result.serviceUnavailable = serviceUnavailable;
    return result;
}

AuthResult unreachable(const char* key, const QString& networkError)
{
    // The key's text takes the network error as its %1; this is always reported as unavailable.
    return failure(Loc::text(key).arg(networkError), true);
}

// No answer, or a page in place of the service's answer (a maintenance page): the service
// could not serve the sign-in now; nothing otherwise.
std::optional<AuthResult> unanswered(const SignInReply& answer, const char* unreachableKey)
{
    // The network error is checked first, so an answer with both reports the network error.
    if (!answer.networkError.isEmpty())
        return unreachable(unreachableKey, answer.networkError);
    if (!answer.unexpected.isEmpty())
        return failure(answer.unexpected, true);
    return std::nullopt;
}

// A step's failure status: the service refusing the request, or being unavailable.
AuthResult statusFailure(int status, const char* refusedKey, const char* unavailableKey)
{
    // Example: 503 picks unavailableKey and sets the flag, 400 picks refusedKey and leaves it
    // clear; the status fills %1 either way.
    const bool unavailable = unavailableNow(status);
    return failure(Loc::text(unavailable ? unavailableKey : refusedKey).arg(status), unavailable);
}

QString text(const QJsonObject& object, const char* key)
{
    // A missing or non-string value gives an empty string, which every caller here treats as
    // absent.
    return object.value(QLatin1String(key)).toString();
}

// The token endpoint's own explanation, else its error code, else the status.
QString tokenEndpointError(int status, const QJsonObject& reply)
{
    const QString description = text(reply, "error_description");
    if (!description.isEmpty())
        return description;
    const QString error = text(reply, "error");
    if (!error.isEmpty())
        return error;
    return Loc::text("auth.msa.error.microsoftCode").arg(status);
}

QString xboxAccountError(const QJsonObject& reply)
{
    // JSON numbers arrive as doubles and are cast back to integers; a missing XErr gives 0 and
    // falls to the default branch.
    const auto xerr = qint64(reply.value(QLatin1String("XErr")).toDouble());
    switch (xerr) {
    case 2148916233LL:
        return Loc::text("auth.msa.error.noXboxProfile");
    case 2148916235LL:
        return Loc::text("auth.msa.error.countryBlocked");
    case 2148916236LL:
    case 2148916237LL:
        return Loc::text("auth.msa.error.ageVerification");
    case 2148916238LL:
        return Loc::text("auth.msa.error.childAccount");
    default:
        break;
    }
    const QString message = text(reply, "Message");
    if (!message.isEmpty())
        return message;
    // With no Message and no XErr, the number shown is "0".
    return Loc::text("auth.msa.error.xboxRejected").arg(QString::number(xerr));
}

// XSTS names with XErr why it refuses an account the Xbox token was just issued to; without
// one the refusal says nothing about the account.
AuthResult xboxAccountRefusal(const QJsonObject& reply)
{
    AuthResult result = failure(xboxAccountError(reply));
    // The error text is set either way; accountRefused is only set when XErr is present and
    // non-zero.
    result.accountRefused = reply.value(QLatin1String("XErr")).toDouble() != 0;
    return result;
}

qint64 tokenLifetimeSeconds(const QJsonValue& expiresIn)
{
    // The NaN default makes a missing or non-numeric value fail isfinite. Example: 3600 gives
    // 3600, while 3600.5 or a missing value gives 86400.
    const double seconds = expiresIn.toDouble(std::nan(""));
    if (!std::isfinite(seconds) || std::trunc(seconds) != seconds)
        return kDefaultTokenLifetimeSeconds;
    return qint64(seconds);
}

HttpRequest::Headers jsonHeaders(const QString& bearer)
{
    // Accept is always sent. Authorization is added only for a non-empty bearer; every postJson
    // call here passes none, so only the profile GET carries a token.
    HttpRequest::Headers headers{{"Accept", "application/json"}};
    if (!bearer.isEmpty())
        headers.emplaceBack("Authorization", QStringLiteral("Bearer %1").arg(bearer).toUtf8());
    return headers;
}

} // namespace

// The manager is parented to the service, so it goes with it.
MsaAuthService::MsaAuthService(QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this))
{
}

QString MsaAuthService::clientId()
{
    return RemoteAddresses::microsoftClientId();
}

QUrl MsaAuthService::authorizationUrl()
{
    // The query is built with encodeForm, so it is already fully percent-encoded and is set as
    // encoded text in strict mode.
    QUrl url = serviceUrl(Service::MicrosoftLogin, kAuthorizePath);
    const QByteArray query =
        encodeForm({{QStringLiteral("client_id"), clientId()},
                    {QStringLiteral("response_type"), QStringLiteral("code")},
                    {QStringLiteral("redirect_uri"), redirectUri()},
                    {QStringLiteral("scope"), scope()},
                    {QStringLiteral("prompt"), QStringLiteral("select_account")}});
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

bool MsaAuthService::matchRedirect(const QUrl& url, QString* code, QString* error)
{
    // The host is compared case-insensitively and the path exactly; scheme and port are not
    // compared.
    const QUrl redirect(redirectUri());
    if (url.host(QUrl::FullyDecoded)
            .compare(redirect.host(QUrl::FullyDecoded), Qt::CaseInsensitive) != 0)
        return false;
    if (url.path(QUrl::FullyDecoded) != redirect.path(QUrl::FullyDecoded))
        return false;

    const auto carriesAnswer = [](const QUrlQuery& pairs) {
        return pairs.hasQueryItem(QStringLiteral("code")) ||
               pairs.hasQueryItem(QStringLiteral("error"));
    };
    // The query is tried first; if it holds neither code nor error, the fragment is parsed
    // instead. Example: ".../oauth20_desktop.srf#code=abc" yields the code "abc".
    QUrlQuery pairs(url.query(QUrl::FullyEncoded));
    if (!carriesAnswer(pairs))
        pairs = QUrlQuery(url.fragment(QUrl::FullyEncoded));

    const auto value = [&pairs](const QString& name) {
        return pairs.queryItemValue(name, QUrl::FullyDecoded);
    };
    // True is returned even when neither item is present; both outputs are then empty, and
    // loginWithCode answers an empty code with noAuthCode.
    if (code)
        *code = value(QStringLiteral("code"));
    if (error) {
        // The description is preferred over the bare error code.
        const QString description = value(QStringLiteral("error_description"));
        *error = description.isEmpty() ? value(QStringLiteral("error")) : description;
    }
    return true;
}

void MsaAuthService::loginWithCode(const QString& code, const AuthCallback& done)
{
    // An empty code is answered synchronously, before any request or progress signal.
    if (code.isEmpty()) {
        done(failure(Loc::text("auth.msa.error.noAuthCode")));
        return;
    }
    const QByteArray form = codeForm(code);
    emit progress(Loc::text("auth.msa.progress.exchangingCode"));
    exchangeToken(form, done);
}

void MsaAuthService::loginWithRefreshToken(const QString& refreshToken, const AuthCallback& done)
{
    // An empty refresh token is answered at once with the profileNotLinked text, and nothing is
    // sent.
    if (refreshToken.isEmpty()) {
        done(failure(Loc::text("auth.msa.error.profileNotLinked")));
        return;
    }
    const QByteArray form = refreshForm(refreshToken);
    emit progress(Loc::text("auth.msa.progress.refreshingSession"));
    exchangeToken(form, done);
}

void MsaAuthService::exchangeToken(const QByteArray& form, const AuthCallback& done)
{
    postForm(serviceUrl(Service::MicrosoftLogin, kTokenPath), form,
             [this, done](const SignInReply& answer) {
                 // status is the HTTP code, reply the parsed JSON object; the other two fields are
                 // read by unanswered().
                 const auto& [status, reply, networkError, unexpected] = answer;
                 if (const auto failed =
                         unanswered(answer, "auth.msa.error.microsoftUnreachable")) {
                     done(*failed);
                     return;
                 }
                 // A non-200 status uses the endpoint's own error fields, and is marked
                 // unavailable by the same status rule as other steps.
                 if (status != kStatusOk) {
                     done(failure(tokenEndpointError(status, reply), unavailableNow(status)));
                     return;
                 }
                 const QString accessToken = text(reply, "access_token");
                 if (accessToken.isEmpty()) {
                     done(failure(Loc::text("auth.msa.error.noAccessToken")));
                     return;
                 }
                 // The refresh token from this reply, not the one sent, is handed on unchecked and
                 // ends up in result.refreshToken; it may be empty.
                 authenticateXbox(accessToken, text(reply, "refresh_token"), done);
             });
}

void MsaAuthService::authenticateXbox(const QString& microsoftToken, const QString& refreshToken,
                                      const AuthCallback& done)
{
    emit progress(Loc::text("auth.msa.progress.xboxSignIn"));
    // SiteName is the same host used for the scope.
    const QJsonObject properties{{QStringLiteral("AuthMethod"), QStringLiteral("RPS")},
                                 {QStringLiteral("RpsTicket"), kRpsTicketPrefix + microsoftToken},
                                 {QStringLiteral("SiteName"), xboxAuthHost()}};
    const QJsonObject body{{QStringLiteral("Properties"), properties},
                           {QStringLiteral("RelyingParty"), kXboxRelyingParty},
                           {QStringLiteral("TokenType"), QStringLiteral("JWT")}};
    // An empty bearer means no Authorization header; the Microsoft token travels inside the body
    // instead.
    postJson(serviceUrl(Service::XboxUserAuth, kXboxAuthPath), body, QString(),
             [this, refreshToken, done](const SignInReply& answer) {
                 const auto& [status, reply, networkError, unexpected] = answer;
                 if (const auto failed = unanswered(answer, "auth.msa.error.xboxUnreachable")) {
                     done(*failed);
                     return;
                 }
                 if (status != kStatusOk) {
                     done(statusFailure(status, "auth.msa.error.xboxTokenRejected",
                                        "auth.msa.error.xboxUnavailable"));
                     return;
                 }
                 const QString userToken = text(reply, "Token");
                 if (userToken.isEmpty()) {
                     done(failure(Loc::text("auth.msa.error.xboxNoToken")));
                     return;
                 }
                 // Only the user token and refresh token go on; the Microsoft token is no longer
                 // needed.
                 authorizeXsts(userToken, refreshToken, done);
             });
}

void MsaAuthService::authorizeXsts(const QString& userToken, const QString& refreshToken,
                                   const AuthCallback& done)
{
    emit progress(Loc::text("auth.msa.progress.xsts"));
    const QJsonObject properties{{QStringLiteral("SandboxId"), QStringLiteral("RETAIL")},
                                 {QStringLiteral("UserTokens"), QJsonArray{userToken}}};
    const QJsonObject body{{QStringLiteral("Properties"), properties},
                           {QStringLiteral("RelyingParty"), kGameServicesRelyingParty},
                           {QStringLiteral("TokenType"), QStringLiteral("JWT")}};
    postJson(serviceUrl(Service::XboxXsts, kXstsPath), body, QString(),
             [this, refreshToken, done](const SignInReply& answer) {
                 const auto& [status, reply, networkError, unexpected] = answer;
                 if (const auto failed = unanswered(answer, "auth.msa.error.xstsUnreachable")) {
                     done(*failed);
                     return;
                 }
                 // A 401 is checked before the general status test, so XSTS's account reasons
                 // reach the caller instead of a generic rejection.
                 if (status == 401) {
                     done(xboxAccountRefusal(reply));
                     return;
                 }
                 if (status != kStatusOk) {
                     done(statusFailure(status, "auth.msa.error.xstsRejected",
                                        "auth.msa.error.xstsUnavailable"));
                     return;
                 }
                 // Each missing level yields an empty value (at(0) of an empty array included), so
                 // a reply without claims ends with an empty uhs, caught below.
                 const QJsonObject user = reply.value(QLatin1String("DisplayClaims"))
                                              .toObject()
                                              .value(QLatin1String("xui"))
                                              .toArray()
                                              .at(0)
                                              .toObject();
                 const QString xstsToken = text(reply, "Token");
                 const QString userHash = text(user, "uhs");
                 if (xstsToken.isEmpty() || userHash.isEmpty()) {
                     done(failure(Loc::text("auth.msa.error.xstsNoUser")));
                     return;
                 }
                 // xid is not checked; an empty one is carried into result.xuid.
                 loginWithXbox(userHash, xstsToken, text(user, "xid"), refreshToken, done);
             });
}

void MsaAuthService::loginWithXbox(const QString& userHash, const QString& xstsToken,
                                   const QString& xuid, const QString& refreshToken,
                                   const AuthCallback& done)
{
    emit progress(Loc::text("auth.msa.progress.minecraftServices"));
    // Example: uhs "123" and XSTS token "t" give "XBL3.0 x=123;t".
    const QJsonObject body{{QStringLiteral("identityToken"),
                            QStringLiteral("XBL3.0 x=%1;%2").arg(userHash, xstsToken)}};
    postJson(serviceUrl(Service::GameServices, kMinecraftLoginPath), body, QString(),
             [this, xuid, refreshToken, done](const SignInReply& answer) {
                 const auto& [status, reply, networkError, unexpected] = answer;
                 if (const auto failed = unanswered(answer, "auth.msa.error.servicesUnreachable")) {
                     done(*failed);
                     return;
                 }
                 if (status != kStatusOk) {
                     done(statusFailure(status, "auth.msa.error.servicesRejected",
                                        "auth.msa.error.servicesUnavailable"));
                     return;
                 }
                 AuthResult result;
                 result.accessToken = text(reply, "access_token");
                 if (result.accessToken.isEmpty()) {
                     done(failure(Loc::text("auth.msa.error.servicesNoToken")));
                     return;
                 }
                 const qint64 lifetime =
                     tokenLifetimeSeconds(reply.value(QLatin1String("expires_in")));
                 // The expiry is measured from the local UTC clock when the reply arrives; 3600
                 // seconds gives one hour after that.
                 result.expiresAt = QDateTime::currentDateTimeUtc().addSecs(lifetime);
                 result.refreshToken = refreshToken;
                 result.xuid = xuid;
                 result.clientToken = clientId();
                 result.userType = kUserType;
                 // The result already holds every token; fetchProfile alone decides whether it is
                 // ok.
                 fetchProfile(result, done);
             });
}

void MsaAuthService::fetchProfile(AuthResult result, const AuthCallback& done)
{
    // The token is copied before the call because the lambda's capture moves result, and the order
    // in which the call's arguments are evaluated is not fixed.
    const QString accessToken = result.accessToken;
    getJson(serviceUrl(Service::GameServices, kProfilePath), accessToken,
            [result = std::move(result), done](const SignInReply& answer) mutable {
                const auto& [status, reply, networkError, unexpected] = answer;
                // Unlike earlier steps, a failure here keeps the tokens gathered so far in result,
                // and done is called with it on every path.
                if (const auto failed = unanswered(answer, "auth.msa.error.servicesUnreachable")) {
                    result.serviceUnavailable = true;
                    result.error = failed->error;
                } else if (status == 404 || status == 401) {
                    result.profileUnavailable = true;
                    result.error = Loc::text("auth.msa.error.noProfileYet");
                } else if (status == kStatusOk) {
                    result.name = text(reply, "name");
                    // Dashes are stripped, e.g. "1234-abcd" becomes "1234abcd".
                    result.uuid = text(reply, "id").remove(QLatin1Char('-'));
                    // Success needs both a name and an id; a 200 missing either is reported as a
                    // missing profile.
                    result.ok = !result.name.isEmpty() && !result.uuid.isEmpty();
                    if (!result.ok) {
                        result.profileUnavailable = true;
                        result.error = Loc::text("auth.msa.error.servicesNoProfile");
                    }
                } else {
                    // Any other status is a failure, flagged unavailable only by the shared status
                    // rule.
                    result.serviceUnavailable = unavailableNow(status);
                    result.error = Loc::text("auth.msa.error.profileFetchFailed").arg(status);
                }
                done(result);
            });
}

void MsaAuthService::postForm(const QUrl& url, const QByteArray& form, ReplyHandler handler)
{
    // Form posts send only a Content-Type header, no Accept header.
    whenFinished(HttpRequest::post(m_network, url, kRecipe, form,
                                   {{"Content-Type", "application/x-www-form-urlencoded"}}),
                 std::move(handler));
}

void MsaAuthService::postJson(const QUrl& url, const QJsonObject& body, const QString& bearer,
                              ReplyHandler handler)
{
    HttpRequest::Headers headers = jsonHeaders(bearer);
    // Content-Type comes after Accept and the optional Authorization header.
    headers.emplaceBack("Content-Type", "application/json");
    // The body is compact JSON.
    whenFinished(HttpRequest::post(m_network, url, kRecipe,
                                   QJsonDocument(body).toJson(QJsonDocument::Compact), headers),
                 std::move(handler));
}

void MsaAuthService::getJson(const QUrl& url, const QString& bearer, ReplyHandler handler)
{
    whenFinished(HttpRequest::get(m_network, url, kRecipe, jsonHeaders(bearer)),
                 std::move(handler));
}

void MsaAuthService::whenFinished(QNetworkReply* reply, ReplyHandler handler)
{
    // With this as the context, the handler does not run once the service is destroyed;
    // readSignInReply turns the finished reply into status, object and error texts for the
    // handler.
    connect(reply, &QNetworkReply::finished, this,
            [reply, handler = std::move(handler)] { handler(readSignInReply(reply)); });
}
