/*
 * Tests AuthService against a local TestServer that plays both the account service and the agent
 * download host. Each test routes canned replies by path, calls a sign-in or agent method with a
 * recorder as its callback, waits with QTRY for that callback, then checks the result, the
 * progress lines and the requests the server received. init points every remote origin at a fresh
 * server and builds a new service; cleanup destroys them in reverse order and resets origins and
 * the transfer timeout, so routes, timeouts and files never leak into the next test. SignIn and
 * Injector count their calls, so a test can show a request answered exactly once.
 */
#include "authservice.h"
#include "httprequest.h"
#include "launcherpaths.h"
#include "localization.h"
#include "remoteaddresses.h"
#include "temphome.h"
#include "testhelpers.h"
#include "testserver.h"
#include "zipwriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

using RemoteAddresses::Service;

// What a sign-in call handed to its callback, and how often.
struct SignIn {
    // Compared to 0 right after a call to show the answer comes later from the event loop, and to
    // 1 after waiting to show no second answer followed.
    int calls = 0;
    AuthResult result;
    // The lambda holds this, so the SignIn must outlive every request it was handed to; each test
    // keeps it on its stack until QTRY has seen the call.
    AuthCallback callback()
    {
        return [this](const AuthResult& r) {
            ++calls;
            result = r;
        };
    }
};

// Records the jar path and error that ensureAuthlibInjector reports: tests expect an empty error
// on success and an empty path on failure.
struct Injector {
    int calls = 0;
    QString path;
    QString error;
    AuthService::InjectorCallback callback()
    {
        return [this](const QString& p, const QString& e) {
            ++calls;
            path = p;
            error = e;
        };
    }
};

// The success body used for both authenticate and refresh routes: a fresh token and a profile
// whose dashed, mixed-case id is checked as kProfileUuid.
const QByteArray kProfileReply =
    R"({"accessToken":"fresh-token","clientToken":"ct",)"
    R"("selectedProfile":{"id":"0A1B2C3D-4e5f-6789-abcd-ef0123456789",)"
    R"("name":"Steve"}})";
// The id from kProfileReply with its four dashes dropped and its case kept as sent, e.g.
// "0A1B2C3D-4e5f-…" becomes "0A1B2C3D4e5f…", so results must not lower-case the server's id.
const QString kProfileUuid = QStringLiteral("0A1B2C3D4e5f6789abcdef0123456789");

// Lower-case hex, the form a checksums.sha256 field carries; one checksum test upper-cases it to
// show a digest that differs only in case still counts as a mismatch.
QByteArray sha256Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// A jar Java starts as an agent: its manifest names the class, which it holds.
QByteArray agentJar(const QByteArray& classBytes)
{
    // The two literals on the manifest line join into one dotted class name matching the class
    // entry's path, and the manifest ends with an empty line.
    ZipWriter jar;
    jar.addFile("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nPremain-Class: moe.yushi.authlib"
                                        "injector.Premain\r\n\r\n");
    jar.addFile("moe/yushi/authlibinjector/Premain.class", classBytes);
    return jar.toByteArray();
}

// What a sign-in tells of a success whose body is not the service's JSON object.
QString unexpectedAnswer(const QString& detail)
{
    return Loc::text("auth.ely.error.tryLater")
        .arg(Loc::text("auth.error.unexpectedAnswer").arg(QStringLiteral("127.0.0.1"), detail));
}

// A maintenance page in place of the service's answer, a terminal title sequence and bidi
// overrides among its text, and what of it a message shows.
const TestReply kMaintenancePage =
    TestReply::ok("<html>\r\n<title>\x1b]0;Down\x07\xe2\x80\xaeMaintenance\xe2\x80\xac</title>" +
                      QByteArray(200, 'x'),
                  "text/html");
// The expected detail: the content type, then the page with its line break shown as one space and
// the control and bidi characters dropped, cut to its first 60 characters, then an ellipsis; the
// 200 filler characters make sure the cut happens.
const QString kMaintenanceShown =
    "text/html: " +
    (QStringLiteral("<html> <title>]0;DownMaintenance</title>") + QString(200, 'x')).left(60) +
    QChar(0x2026);

// The first argument of each progress emission, in emission order.
QStringList progressLines(const QSignalSpy& spy)
{
    return TestHelpers::firstArguments(spy);
}

} // namespace

// Every slot gets a fresh home, server and service from init; the unique_ptr members let cleanup
// and individual tests destroy them at a chosen moment.
class AuthServiceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void offlineIdentity();
    void clientTokens();
    void missingInputAnsweredAtOnce();
    void passwordSignIn();
    void failedSignInMessages_data();
    void failedSignInMessages();
    void secondFactorRequiredThenGiven();
    void storedTokenStillValid();
    void storedTokenRefreshed_data();
    void storedTokenRefreshed();
    void refreshFailureFallsBackToPassword();
    void pagesInPlaceOfAnswers_data();
    void pagesInPlaceOfAnswers();
    void expiredCertificateAsksForTheClock();
    void networkErrorEndsValidation();
    void stalledServerTimesOut();
    void redirectsStayOnTheSameOrigin();
    void noSecretsInLogsOrMessages();
    void serviceDestroyedWithRequestInFlight();

    void agentDownloadedVerifiedAndReused();
    void agentPresentAnsweredAtOnce();
    void agentChecksumMismatchLeavesNoFile();
    void agentFailures_data();
    void agentFailures();
    void agentUnwritableDirectory();

private:
    // Routes the metadata path and the jar path used by the agent tests; the metadata passes
    // through templated so its {{BASE}} placeholder can be used in download_url.
    void serveAgent(const QByteArray& jar, const QByteArray& metadata);

    // Created first in init so files written during a test land in a throwaway home.
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<TestServer> m_server;
    // Reset early by serviceDestroyedWithRequestInFlight to destroy it mid-request.
    std::unique_ptr<AuthService> m_auth;
};

// The settings file lives only in a local home, but the catalog loaded from it stays for every
// later test, so English literals below compare against real messages.
void AuthServiceTest::initTestCase()
{
    TempHome home;
    const QByteArray english = R"({"language":"en"})";
    QVERIFY(home.writeFile(QStringLiteral("Hollowmere/settings.json"), english));
    QVERIFY(Localization::instance()->load());
    QCOMPARE(Localization::instance()->resolvedLanguage(), QStringLiteral("en"));
}

void AuthServiceTest::init()
{
    // The server must listen before its origin is known, and the service is built last, once every
    // origin already points at this server.
    m_home = std::make_unique<TempHome>();
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->isListening());
    RemoteAddresses::setAllOriginsForTesting(m_server->origin());
    m_auth = std::make_unique<AuthService>();
}

void AuthServiceTest::cleanup()
{
    // The service goes first, while the server it may still be talking to exists; origins are
    // reset and the transfer timeout set back to 0 after tests that shorten it to 300 ms.
    m_auth.reset();
    m_server.reset();
    m_home.reset();
    RemoteAddresses::resetForTesting();
    HttpRequest::setTransferTimeoutForTesting(0);
}

void AuthServiceTest::offlineIdentity()
{
    // An offline identity needs no network: a fixed "0" for both tokens and the legacy user type.
    const AuthResult abc = AuthService::offline(QStringLiteral("abc"));
    QVERIFY(abc.ok);
    QVERIFY(abc.error.isEmpty());
    QCOMPARE(abc.name, QStringLiteral("abc"));
    // A fixed uuid for "abc" pins the derivation, so any change to how a nickname becomes a uuid
    // shows here.
    QCOMPARE(abc.uuid, QStringLiteral("3d5cec06bd1531fa982f5dac8c06f1c7"));
    QCOMPARE(abc.accessToken, QStringLiteral("0"));
    QCOMPARE(abc.clientToken, QStringLiteral("0"));
    QCOMPARE(abc.userType, QStringLiteral("legacy"));
    QVERIFY(abc.refreshToken.isEmpty() && abc.xuid.isEmpty() && !abc.expiresAt.isValid());

    // An empty nickname is the only refusal; the error text is compared as English because
    // initTestCase loaded that catalog.
    const AuthResult empty = AuthService::offline(QString());
    QVERIFY(!empty.ok);
    QCOMPARE(empty.error, QStringLiteral("An offline launch needs a nickname"));
    QVERIFY(empty.uuid.isEmpty());

    // A single space passes and is kept as given: nicknames are not trimmed.
    const AuthResult space = AuthService::offline(QStringLiteral(" "));
    QVERIFY(space.ok);
    QCOMPARE(space.name, QStringLiteral(" "));

    // The same nickname always gives the same uuid, and case matters: "Steve" and "steve" differ.
    QCOMPARE(AuthService::offline(QStringLiteral("Steve")).uuid,
             AuthService::offline(QStringLiteral("Steve")).uuid);
    QVERIFY(AuthService::offline(QStringLiteral("Steve")).uuid !=
            AuthService::offline(QStringLiteral("steve")).uuid);

    // Covers non-ASCII, a single letter and a long nickname; each uuid is 32 lower-case hex digits
    // without dashes.
    for (const QString& nickname : {QStringLiteral("abc"), QStringLiteral("Игрок_1"),
                                    QStringLiteral("x"), QStringLiteral("NotchNotchNotch")}) {
        const QString uuid = AuthService::offline(nickname).uuid;
        QCOMPARE(uuid.size(), 32);
        QCOMPARE(uuid, uuid.toLower());
        // In the undashed form, index 12 is the UUID version digit, which must be 3 (name-based),
        // and index 16 the variant digit, which must be one of 8, 9, a or b.
        QCOMPARE(uuid.at(12), QLatin1Char('3'));
        QVERIFY2(QStringLiteral("89ab").contains(uuid.at(16)), qPrintable(uuid));
    }
}

void AuthServiceTest::clientTokens()
{
    // Two tokens from back-to-back calls must differ, so they are not derived from a fixed input.
    const QString first = AuthService::generateClientToken();
    const QString second = AuthService::generateClientToken();
    QVERIFY(first != second);
    for (const QString& token : {first, second}) {
        // 36 characters are 32 hex digits plus the four dashes at 8, 13, 18 and 23 of the usual
        // UUID text form.
        QCOMPARE(token.size(), 36);
        QCOMPARE(token, token.toLower());
        for (int dash : {8, 13, 18, 23})
            QCOMPARE(token.at(dash), QLatin1Char('-'));
        QCOMPARE(token.count(QLatin1Char('-')), 4);
    }
}

// Refusals for missing input arrive synchronously: each count is already 1 right after its call,
// and no request or progress line is produced.
void AuthServiceTest::missingInputAnsweredAtOnce()
{
    QSignalSpy progress(m_auth.get(), &AuthService::progress);

    SignIn noLogin;
    // An empty login is refused even with a stored token present, so the login is checked before
    // any token is tried.
    m_auth->loginElyBy(QString(), QStringLiteral("pw"), QStringLiteral("ct"),
                       QStringLiteral("token"), noLogin.callback());
    QCOMPARE(noLogin.calls, 1);
    QVERIFY(!noLogin.result.ok);
    QCOMPARE(noLogin.result.error, Loc::text("auth.ely.error.noLogin"));

    SignIn noPassword;
    // No password and no stored token: nothing could sign in, so the password error comes at once.
    m_auth->loginElyBy(QStringLiteral("steve"), QString(), QStringLiteral("ct"), QString(),
                       noPassword.callback());
    QCOMPARE(noPassword.calls, 1);
    QCOMPARE(noPassword.result.error, Loc::text("auth.ely.error.noPassword"));

    SignIn direct;
    // authenticate, called directly, makes the same password check.
    m_auth->authenticate(QStringLiteral("steve"), QString(), QStringLiteral("ct"),
                         direct.callback());
    QCOMPARE(direct.calls, 1);
    QCOMPARE(direct.result.error, Loc::text("auth.ely.error.noPassword"));

    // Gives any stray queued work 50 ms to run, so the zero counts show nothing was sent later
    // either.
    QTest::qWait(50);
    QCOMPARE(m_server->requestCount(), 0);
    QCOMPARE(progress.count(), 0);
    QCOMPARE(noLogin.calls + noPassword.calls + direct.calls, 3);
}

void AuthServiceTest::passwordSignIn()
{
    // Password sign-in with no stored token goes straight to /auth/authenticate.
    m_server->route("/auth/authenticate", TestReply::json(kProfileReply));
    QSignalSpy progress(m_auth.get(), &AuthService::progress);

    SignIn signIn;
    m_auth->loginElyBy(QStringLiteral("steve"), QStringLiteral("pa:ss \"word\""),
                       QStringLiteral("ct-1"), QString(), signIn.callback());
    QCOMPARE(signIn.calls, 0); // replies always come from the event loop
    QTRY_COMPARE(signIn.calls, 1);

    const AuthResult& r = signIn.result;
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY(r.error.isEmpty());
    QCOMPARE(r.name, QStringLiteral("Steve"));
    QCOMPARE(r.uuid, kProfileUuid);
    QCOMPARE(r.accessToken, QStringLiteral("fresh-token"));
    QCOMPARE(r.clientToken, QStringLiteral("ct-1"));
    // ELYBY is the user type for these accounts; a password sign-in yields no refresh token or
    // xuid.
    QCOMPARE(r.userType, QStringLiteral("ELYBY"));
    QVERIFY(r.refreshToken.isEmpty() && r.xuid.isEmpty());
    QCOMPARE(progressLines(progress), QStringList{QStringLiteral("Signing in to Ely.by…")});

    const TestRequest request = m_server->requests("/auth/authenticate").value(0);
    QCOMPARE(request.method, QStringLiteral("POST"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    // Compared byte for byte, so the alphabetical key order, requestUser true and the escaping of
    // the quotes inside the password are all fixed; the colon and space pass through.
    const QByteArray expected = R"({"clientToken":"ct-1","password":"pa:ss \"word\"",)"
                                R"("requestUser":true,"username":"steve"})";
    QCOMPARE(request.body, expected);

    // Without a stored client token a fresh one is sent and handed back.
    SignIn fresh;
    // An empty client token makes the service generate one, which must appear in the body and come
    // back in the result.
    m_auth->loginElyBy(QStringLiteral("steve"), QStringLiteral("pw"), QString(), QString(),
                       fresh.callback());
    QTRY_COMPARE(fresh.calls, 1);
    QCOMPARE(fresh.result.clientToken.size(), 36);
    const QByteArray sent = m_server->requests("/auth/authenticate").value(1).body;
    QVERIFY(sent.contains("\"clientToken\":\"" + fresh.result.clientToken.toUtf8() + "\""));
}

// Each row is one reply to /auth/authenticate and the error, and two-factor flag, the result must
// carry.
void AuthServiceTest::failedSignInMessages_data()
{
    QTest::addColumn<TestReply>("reply");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("twoFactor");

    // The service's errorMessage is shown as it stands when present.
    QTest::newRow("wrong password")
        << TestReply::json(
               R"({"error":"ForbiddenOperationException",)"
               R"("errorMessage":"Invalid credentials. Invalid username or password."})",
               401)
        << QStringLiteral("Invalid credentials. Invalid username or password.") << false;
    // Without errorMessage the error member itself is shown.
    QTest::newRow("only error member")
        << TestReply::json(R"({"error":"ForbiddenOperationException"})", 403)
        << QStringLiteral("ForbiddenOperationException") << false;
    // "TWO Factor" inside a longer sentence still sets twoFactorRequired, and the message is
    // replaced by the catalog's own text.
    QTest::newRow("two factor anywhere, any case")
        << TestReply::json(R"({"errorMessage":"This account is protected with TWO Factor auth."})",
                           401)
        << QStringLiteral("The account is protected by two-factor authentication") << true;
    // A failing status with no usable JSON reports just the status code, here 500 and 502.
    QTest::newRow("empty 500") << TestReply::status(500)
                               << QStringLiteral("The authentication server returned code 500")
                               << false;
    QTest::newRow("html 502") << TestReply::text("<html>Bad gateway</html>", 502)
                              << QStringLiteral("The authentication server returned code 502")
                              << false;
    // A 200 lacking either the profile or the token is treated the same way.
    QTest::newRow("200 without profile") << TestReply::json(R"({"accessToken":"t"})")
                                         << Loc::text("auth.ely.error.noGameProfile") << false;
    QTest::newRow("200 without token")
        << TestReply::json(R"({"selectedProfile":{"id":"ab","name":"Steve"}})")
        << Loc::text("auth.ely.error.noGameProfile") << false;
    // Valid JSON that is not an object counts as an unexpected answer, shown with its content type
    // and body.
    QTest::newRow("200 with an array")
        << TestReply::json(R"([{"accessToken":"t"}])")
        << unexpectedAnswer(R"(application/json: [{"accessToken":"t"}])") << false;
    QTest::newRow("200 not json") << TestReply::text("welcome")
                                  << unexpectedAnswer("text/plain; charset=utf-8: welcome")
                                  << false;
    QTest::newRow("200 maintenance page")
        << kMaintenancePage << unexpectedAnswer(kMaintenanceShown) << false;
    // A reply that never ends is cut by a size limit and reported as the service being
    // unreachable.
    QTest::newRow("endless reply")
        << TestReply::ok().endless()
        << Loc::text("auth.ely.error.unreachable").arg(Loc::text("common.error.replyTooLarge"))
        << false;
}

// Whatever the failure, the caller's client token comes back in the result.
void AuthServiceTest::failedSignInMessages()
{
    QFETCH(TestReply, reply);
    QFETCH(QString, error);
    QFETCH(bool, twoFactor);
    m_server->route("/auth/authenticate", reply);

    SignIn signIn;
    m_auth->authenticate(QStringLiteral("steve"), QStringLiteral("pw"), QStringLiteral("ct"),
                         signIn.callback());
    QTRY_COMPARE(signIn.calls, 1);
    QVERIFY(!signIn.result.ok);
    QCOMPARE(signIn.result.error, error);
    QCOMPARE(signIn.result.twoFactorRequired, twoFactor);
    QCOMPARE(signIn.result.clientToken, QStringLiteral("ct"));
    // Waits 20 ms and checks again, so a late second callback would fail the row.
    QTest::qWait(20);
    QCOMPARE(signIn.calls, 1);
}

void AuthServiceTest::secondFactorRequiredThenGiven()
{
    // Succeeds only when the password field carries the password and the code joined by a colon,
    // as loginElyByWithTotp is expected to send it.
    m_server->route("/auth/authenticate", [](const TestRequest& request) {
        if (request.body.contains("\"password\":\"pw:123456\""))
            return TestReply::json(kProfileReply);
        return TestReply::json(
            R"({"error":"ForbiddenOperationException","errorMessage":"Account protected with two factor auth."})",
            401);
    });

    SignIn first;
    m_auth->loginElyBy(QStringLiteral("steve"), QStringLiteral("pw"), QStringLiteral("ct"),
                       QString(), first.callback());
    QTRY_COMPARE(first.calls, 1);
    QVERIFY(!first.result.ok);
    QVERIFY(first.result.twoFactorRequired);
    // The first attempt, without a code, must report the two-factor error and set the flag for the
    // caller to ask for a code.
    QCOMPARE(first.result.error, Loc::text("auth.ely.error.twoFactor"));

    SignIn second;
    m_auth->loginElyByWithTotp(QStringLiteral("steve"), QStringLiteral("pw"),
                               QStringLiteral("123456"), QStringLiteral("ct"), second.callback());
    QTRY_COMPARE(second.calls, 1);
    QVERIFY2(second.result.ok, qPrintable(second.result.error));
    QVERIFY(!second.result.twoFactorRequired);
    QCOMPARE(second.result.name, QStringLiteral("Steve"));
    // The code travels inside the password field as "pw:123456"; no separate field is sent.
    const QByteArray expected = R"({"clientToken":"ct","password":"pw:123456",)"
                                R"("requestUser":true,"username":"steve"})";
    QCOMPARE(m_server->requests("/auth/authenticate").value(1).body, expected);

    SignIn generated;
    // With no client token the code path also generates a 36-character one.
    m_auth->loginElyByWithTotp(QStringLiteral("steve"), QStringLiteral("pw"),
                               QStringLiteral("123456"), QString(), generated.callback());
    QTRY_COMPARE(generated.calls, 1);
    QCOMPARE(generated.result.clientToken.size(), 36);
}

// A 200 from /auth/validate accepts the stored token as it is: one request, no profile, so name
// and uuid stay empty.
void AuthServiceTest::storedTokenStillValid()
{
    m_server->route("/auth/validate", TestReply::status(200));
    QSignalSpy progress(m_auth.get(), &AuthService::progress);

    SignIn signIn;
    m_auth->loginElyBy(QStringLiteral("steve"), QString(), QStringLiteral("ct"),
                       QStringLiteral("stored-token"), signIn.callback());
    QTRY_COMPARE(signIn.calls, 1);
    const AuthResult& r = signIn.result;
    QVERIFY(r.ok);
    QCOMPARE(r.accessToken, QStringLiteral("stored-token"));
    QCOMPARE(r.clientToken, QStringLiteral("ct"));
    QCOMPARE(r.userType, QStringLiteral("ELYBY"));
    QVERIFY(r.name.isEmpty() && r.uuid.isEmpty());

    QCOMPARE(m_server->requestCount(), 1);
    const QByteArray expected = R"({"accessToken":"stored-token"})";
    QCOMPARE(m_server->requests("/auth/validate").value(0).body, expected);
    QCOMPARE(progressLines(progress), QStringList{Loc::text("auth.ely.progress.checkingToken")});
}

void AuthServiceTest::storedTokenRefreshed_data()
{
    // Only a 200 confirms the token: both 204 and 403 from validate lead to a refresh.
    QTest::addColumn<int>("validateStatus");
    QTest::newRow("204") << 204;
    QTest::newRow("403") << 403;
}

void AuthServiceTest::storedTokenRefreshed()
{
    QFETCH(int, validateStatus);
    m_server->route("/auth/validate", TestReply::status(validateStatus));
    m_server->route("/auth/refresh", TestReply::json(kProfileReply));
    QSignalSpy progress(m_auth.get(), &AuthService::progress);

    SignIn signIn;
    // No password and no client token: the refresh must succeed alone and uses a generated
    // 36-character client token.
    m_auth->loginElyBy(QStringLiteral("steve"), QString(), QString(),
                       QStringLiteral("stored-token"), signIn.callback());
    QTRY_COMPARE(signIn.calls, 1);
    const AuthResult& r = signIn.result;
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.accessToken, QStringLiteral("fresh-token"));
    QCOMPARE(r.name, QStringLiteral("Steve"));
    QCOMPARE(r.uuid, kProfileUuid);
    QCOMPARE(r.userType, QStringLiteral("ELYBY"));
    QCOMPARE(r.clientToken.size(), 36);

    // A successful refresh ends the chain before any password sign-in.
    QCOMPARE(m_server->requestCount("/auth/authenticate"), 0);
    // The refresh body carries the stored token, the generated client token and requestUser, keys
    // sorted.
    const QByteArray expected = R"({"accessToken":"stored-token","clientToken":")" +
                                r.clientToken.toUtf8() + R"(","requestUser":true})";
    QCOMPARE(m_server->requests("/auth/refresh").value(0).body, expected);
    QCOMPARE(progressLines(progress),
             (QStringList{Loc::text("auth.ely.progress.checkingToken"),
                          Loc::text("auth.ely.progress.refreshingToken")}));
}

// Validate refused and refresh refused, so the chain ends at the password, announced by a third
// progress line.
void AuthServiceTest::refreshFailureFallsBackToPassword()
{
    m_server->route("/auth/validate", TestReply::status(403));
    m_server->route("/auth/refresh", TestReply::json(R"({"errorMessage":"Token expired."})", 403));
    m_server->route("/auth/authenticate", TestReply::json(kProfileReply));
    QSignalSpy progress(m_auth.get(), &AuthService::progress);

    SignIn signIn;
    m_auth->loginElyBy(QStringLiteral("steve"), QStringLiteral("pw"), QStringLiteral("ct"),
                       QStringLiteral("stored-token"), signIn.callback());
    QTRY_COMPARE(signIn.calls, 1);
    QVERIFY2(signIn.result.ok, qPrintable(signIn.result.error));
    QCOMPARE(signIn.result.accessToken, QStringLiteral("fresh-token"));
    QCOMPARE(signIn.result.clientToken, QStringLiteral("ct"));
    QCOMPARE(progressLines(progress), (QStringList{Loc::text("auth.ely.progress.checkingToken"),
                                                   Loc::text("auth.ely.progress.refreshingToken"),
                                                   Loc::text("auth.ely.progress.signingIn")}));

    // Without a password the missing password only shows once both tokens failed.
    SignIn noPassword;
    m_auth->loginElyBy(QStringLiteral("steve"), QString(), QStringLiteral("ct"),
                       QStringLiteral("stored-token"), noPassword.callback());
    QTRY_COMPARE(noPassword.calls, 1);
    QCOMPARE(noPassword.result.error, Loc::text("auth.ely.error.noPassword"));
    // Counts include the first attempt above: validate and refresh ran twice, authenticate only
    // once, so a missing password stops the chain without a request.
    QCOMPARE(m_server->requestCount("/auth/validate"), 2);
    QCOMPARE(m_server->requestCount("/auth/refresh"), 2);
    QCOMPARE(m_server->requestCount("/auth/authenticate"), 1);

    // A refresh that gets no answer at all also falls back to the password.
    HttpRequest::setTransferTimeoutForTesting(300);
    m_server->route("/auth/refresh", TestReply::ok().delayed(60000));
    SignIn broken;
    m_auth->loginElyBy(QStringLiteral("steve"), QStringLiteral("pw"), QStringLiteral("ct"),
                       QStringLiteral("stored-token"), broken.callback());
    QTRY_COMPARE(broken.calls, 1);
    QVERIFY(broken.result.ok);
    QCOMPARE(m_server->requestCount("/auth/authenticate"), 2);
}

// A page in place of an answer confirms no stored token and refreshes none: the chain goes on
// to the password, and a page there is told as what it is.
void AuthServiceTest::pagesInPlaceOfAnswers_data()
{
    QTest::addColumn<TestReply>("validate");
    QTest::addColumn<TestReply>("refresh");
    QTest::addColumn<TestReply>("authenticate");
    QTest::addColumn<QString>("error"); // empty: signed in
    QTest::addColumn<int>("passwordSignIns");
    const TestReply profile = TestReply::json(kProfileReply);
    // A page from validate leads to a refresh, which succeeds, so no password sign-in is made.
    QTest::newRow("token check") << kMaintenancePage << profile << profile << QString() << 0;
    QTest::newRow("refresh") << TestReply::status(403) << kMaintenancePage << profile << QString()
                             << 1;
    // Pages at every step: only the last one, from the password sign-in, is reported to the user.
    QTest::newRow("every step") << kMaintenancePage << kMaintenancePage << kMaintenancePage
                                << unexpectedAnswer(kMaintenanceShown) << 1;
}

void AuthServiceTest::pagesInPlaceOfAnswers()
{
    QFETCH(TestReply, validate);
    QFETCH(TestReply, refresh);
    QFETCH(TestReply, authenticate);
    QFETCH(QString, error);
    QFETCH(int, passwordSignIns);
    m_server->route("/auth/validate", validate);
    m_server->route("/auth/refresh", refresh);
    m_server->route("/auth/authenticate", authenticate);

    SignIn signIn;
    m_auth->loginElyBy(QStringLiteral("steve"), QStringLiteral("pw"), QStringLiteral("ct"),
                       QStringLiteral("stored-token"), signIn.callback());
    QTRY_COMPARE(signIn.calls, 1);
    QCOMPARE(signIn.result.error, error);
    QCOMPARE(signIn.result.ok, error.isEmpty());
    // Only a successful row has a token worth checking.
    if (error.isEmpty())
        QCOMPARE(signIn.result.accessToken, QStringLiteral("fresh-token"));
    QCOMPARE(m_server->requestCount("/auth/refresh"), 1);
    QCOMPARE(m_server->requestCount("/auth/authenticate"), passwordSignIns);
}

// The account service's requests tell a certificate outside its dates as every request does.
void AuthServiceTest::expiredCertificateAsksForTheClock()
{
    // Filling each message's placeholder with nothing leaves its fixed text, which the real error
    // must start with and end with respectively.
    m_server->useCertificate(QStringLiteral("expired"), true);
    SignIn signIn;
    m_auth->authenticate(QStringLiteral("steve"), QStringLiteral("pw"), QStringLiteral("ct"),
                         signIn.callback());
    QTRY_COMPARE(signIn.calls, 1);
    const QString& error = signIn.result.error;
    QVERIFY2(error.startsWith(Loc::text("auth.ely.error.unreachable").arg(QString())) &&
                 error.endsWith(Loc::text("common.error.checkClock").arg(QString())),
             qPrintable(error));
}

void AuthServiceTest::networkErrorEndsValidation()
{
    // A server created and destroyed at once leaves an origin with nothing listening, used for the
    // account service only.
    QString deadOrigin;
    {
        TestServer gone;
        deadOrigin = gone.origin();
    }
    RemoteAddresses::setOriginForTesting(Service::AccountService, deadOrigin);

    SignIn validate;
    m_auth->loginElyBy(QStringLiteral("steve"), QStringLiteral("pw"), QStringLiteral("ct"),
                       QStringLiteral("stored-token"), validate.callback());
    // A network error on validate ends the chain at once, even with a password at hand, and the
    // result carries no tokens.
    QTRY_COMPARE(validate.calls, 1);
    QVERIFY(!validate.result.ok);
    const QString prefix = Loc::text("auth.ely.error.unreachable").arg(QString());
    QVERIFY2(validate.result.error.startsWith(prefix), qPrintable(validate.result.error));
    // The prefix must be followed by the network error's own text.
    QVERIFY(validate.result.error.size() > prefix.size());
    QVERIFY(validate.result.accessToken.isEmpty() && validate.result.clientToken.isEmpty());
    QTest::qWait(50);
    QCOMPARE(validate.calls, 1); // nothing else was tried

    SignIn signIn;
    m_auth->authenticate(QStringLiteral("steve"), QStringLiteral("pw"), QStringLiteral("ct"),
                         signIn.callback());
    QTRY_COMPARE(signIn.calls, 1);
    QVERIFY(signIn.result.error.startsWith(prefix));
    QVERIFY(!signIn.result.twoFactorRequired);
    // A network failure on a direct authenticate still hands back the caller's client token and no
    // two-factor flag.
    QCOMPARE(signIn.result.clientToken, QStringLiteral("ct"));
}

void AuthServiceTest::stalledServerTimesOut()
{
    // Shortens the transfer timeout to 300 ms; each wait below allows up to 5 seconds for the
    // timeout to fire.
    HttpRequest::setTransferTimeoutForTesting(300);
    const QString timedOut =
        Loc::text("auth.ely.error.unreachable").arg(Loc::text("auth.error.timedOut"));

    // Accepts the request and never answers.
    m_server->route("/auth/authenticate", TestReply::ok().delayed(60000));
    SignIn silent;
    m_auth->authenticate(QStringLiteral("steve"), QStringLiteral("pw"), QStringLiteral("ct"),
                         silent.callback());
    QTRY_COMPARE_WITH_TIMEOUT(silent.calls, 1, 5000);
    QVERIFY(!silent.result.ok);
    QCOMPARE(silent.result.error, timedOut);

    // Sends a status line, then stops: still no answer, not a success.
    m_server->route("/auth/validate", TestReply::ok(QByteArray(100, ' ')).stalledAfter(1));
    SignIn halfway;
    m_auth->loginElyBy(QStringLiteral("steve"), QStringLiteral("pw"), QStringLiteral("ct"),
                       QStringLiteral("stored-token"), halfway.callback());
    QTRY_COMPARE_WITH_TIMEOUT(halfway.calls, 1, 5000);
    QVERIFY(!halfway.result.ok);
    QCOMPARE(halfway.result.error, timedOut);
    // A timed-out validate ends the chain: no refresh was tried.
    QCOMPARE(m_server->requestCount("/auth/refresh"), 0);

    // A refresh cut off after its status line is no refreshed session either:
    // the password is tried next.
    m_server->route("/auth/validate", TestReply::status(403));
    m_server->route("/auth/refresh", TestReply::ok(QByteArray(100, ' ')).stalledAfter(1));
    SignIn cutRefresh;
    m_auth->loginElyBy(QStringLiteral("steve"), QStringLiteral("pw"), QStringLiteral("ct"),
                       QStringLiteral("stored-token"), cutRefresh.callback());
    QTRY_COMPARE_WITH_TIMEOUT(cutRefresh.calls, 1, 5000);
    QVERIFY(!cutRefresh.result.ok);
    QCOMPARE(cutRefresh.result.error, timedOut);
    // The second authenticate request is this fallback; the first was the silent one above.
    QCOMPARE(m_server->requestCount("/auth/authenticate"), 2);

    // The agent metadata request is held by the same timeout and reported as a metadata failure.
    m_server->route("/artifact/latest.json", TestReply::ok().delayed(60000));
    Injector agent;
    m_auth->ensureAuthlibInjector(m_home->path() + QStringLiteral("/agent"), agent.callback());
    QTRY_COMPARE_WITH_TIMEOUT(agent.calls, 1, 5000);
    QCOMPARE(agent.error,
             Loc::text("auth.ely.error.injectorInfoFailed").arg(Loc::text("auth.error.timedOut")));
}

// A 307 to another origin is refused and that origin never sees the request; a 307 to a path on
// the same origin is followed, resending the body with the password.
void AuthServiceTest::redirectsStayOnTheSameOrigin()
{
    TestServer elsewhere;
    elsewhere.route("/auth/authenticate", TestReply::json(kProfileReply));
    m_server->route("/auth/authenticate",
                    TestReply::redirect(elsewhere.origin() + "/auth/authenticate", 307));

    SignIn away;
    m_auth->authenticate(QStringLiteral("steve"), QStringLiteral("pw"), QStringLiteral("ct"),
                         away.callback());
    QTRY_COMPARE(away.calls, 1);
    QVERIFY(!away.result.ok);
    QCOMPARE(elsewhere.requestCount(), 0);

    m_server->route("/auth/authenticate", TestReply::redirect("/v2/auth/authenticate", 307));
    m_server->route("/v2/auth/authenticate", TestReply::json(kProfileReply));
    SignIn moved;
    m_auth->authenticate(QStringLiteral("steve"), QStringLiteral("pw"), QStringLiteral("ct"),
                         moved.callback());
    QTRY_COMPARE(moved.calls, 1);
    QVERIFY2(moved.result.ok, qPrintable(moved.result.error));
    QVERIFY(m_server->requests("/v2/auth/authenticate").value(0).body.contains("\"password\""));
}

namespace {
// Set only while the handler is installed, so messages outside that window are dropped rather than
// written into a list that is gone.
QStringList* capturedLog = nullptr;
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (capturedLog)
        capturedLog->append(message);
}
} // namespace

// Every route fails, so the chain runs validate, refresh and authenticate, then a code sign-in,
// producing as many log lines and messages as possible; none may contain the password or the
// stored token.
void AuthServiceTest::noSecretsInLogsOrMessages()
{
    const QString password = QStringLiteral("hunter2-secret");
    const QString storedToken = QStringLiteral("stored-token-secret");
    m_server->route("/auth/validate", TestReply::status(401));
    m_server->route("/auth/refresh", TestReply::status(500));
    m_server->route("/auth/authenticate", TestReply::status(500));

    QStringList seen;
    capturedLog = &seen;
    qInstallMessageHandler(captureMessage);
    QSignalSpy progress(m_auth.get(), &AuthService::progress);

    SignIn failed;
    m_auth->loginElyBy(QStringLiteral("steve"), password, QStringLiteral("ct"), storedToken,
                       failed.callback());
    QTRY_COMPARE(failed.calls, 1);
    SignIn withCode;
    m_auth->loginElyByWithTotp(QStringLiteral("steve"), password, QStringLiteral("999"),
                               QStringLiteral("ct"), withCode.callback());
    QTRY_COMPARE(withCode.calls, 1);

    // The default handler comes back before any check, so test output prints normally and nothing
    // writes into seen afterwards.
    qInstallMessageHandler(nullptr);
    capturedLog = nullptr;

    seen << progressLines(progress) << failed.result.error << withCode.result.error;
    for (const QString& line : std::as_const(seen)) {
        QVERIFY2(!line.contains(password), qPrintable(line));
        QVERIFY2(!line.contains(storedToken), qPrintable(line));
    }
}

// The service is destroyed once the server holds the request but before its 200 ms reply; after
// waiting past that delay the callback must never have run.
void AuthServiceTest::serviceDestroyedWithRequestInFlight()
{
    m_server->route("/auth/authenticate", TestReply::json(kProfileReply).delayed(200));
    SignIn signIn;
    m_auth->authenticate(QStringLiteral("steve"), QStringLiteral("pw"), QStringLiteral("ct"),
                         signIn.callback());
    QTRY_COMPARE(m_server->requestCount(), 1);
    m_auth.reset();
    QTest::qWait(400);
    QCOMPARE(signIn.calls, 0);
}

void AuthServiceTest::serveAgent(const QByteArray& jar, const QByteArray& metadata)
{
    m_server->route("/artifact/latest.json", TestReply::json(m_server->templated(metadata)));
    m_server->route("/artifact/53/authlib-injector-1.2.5.jar", TestReply::ok(jar));
}

void AuthServiceTest::agentDownloadedVerifiedAndReused()
{
    // A 24,000-byte class entry, so the download spans more than a few bytes.
    const QByteArray jar = agentJar(QByteArray("agent ").repeated(4000));
    serveAgent(jar, R"({"build_number":53,"version":"1.2.5",)"
                    R"("download_url":"{{BASE}}/artifact/53/authlib-injector-1.2.5.jar",)"
                    R"("checksums":{"sha256":")" +
                        sha256Hex(jar) + R"("}})");
    // The launch keeps the agent in the data directory's runtime folder, made on demand.
    const QString directory = LauncherPaths::runtimeDir();
    // The runtime directory does not exist yet: ensureAuthlibInjector must create it.
    QVERIFY(!QFileInfo::exists(directory));
    QSignalSpy progress(m_auth.get(), &AuthService::progress);

    Injector first;
    m_auth->ensureAuthlibInjector(directory, first.callback());
    // A download is always asynchronous, so no answer yet.
    QCOMPARE(first.calls, 0);
    QTRY_COMPARE(first.calls, 1);
    QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
    QCOMPARE(first.path, directory + QStringLiteral("/authlib-injector.jar"));
    QFile file(first.path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), jar);
    // Hidden entries included: only the jar is left, no partial or temporary file.
    QCOMPARE(QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("authlib-injector.jar")});
    QCOMPARE(progressLines(progress), QStringList{QStringLiteral("Downloading authlib-injector…")});

    Injector again;
    m_auth->ensureAuthlibInjector(directory, again.callback());
    // A present jar is answered synchronously: still two requests, metadata and jar, and no new
    // progress line.
    QCOMPARE(again.calls, 1);
    QCOMPARE(again.path, first.path);
    QCOMPARE(m_server->requestCount(), 2);
    QCOMPARE(progress.count(), 1);

    // Metadata without checksums is taken as it stands.
    serveAgent(agentJar("unchecked"),
               R"({"download_url":"{{BASE}}/artifact/53/authlib-injector-1.2.5.jar"})");
    // An empty jar, as a crash or a disk fault leaves it, is fetched again.
    QVERIFY(m_home->writeFile(QStringLiteral("a/b/c/authlib-injector.jar"), {}));
    Injector unchecked;
    m_auth->ensureAuthlibInjector(m_home->path() + QStringLiteral("/a/b/c"), unchecked.callback());
    QTRY_COMPARE(unchecked.calls, 1);
    QVERIFY2(unchecked.error.isEmpty(), qPrintable(unchecked.error));
    QFile uncheckedFile(unchecked.path);
    QVERIFY(uncheckedFile.open(QIODevice::ReadOnly));
    QCOMPARE(uncheckedFile.readAll(), agentJar("unchecked"));
}

void AuthServiceTest::agentPresentAnsweredAtOnce()
{
    const QString directory = m_home->path() + QStringLiteral("/runtime");
    // Even a jar with an empty class entry counts as present: it is not checked again, and no
    // request is made.
    QVERIFY(m_home->writeFile(QStringLiteral("runtime/authlib-injector.jar"), agentJar("")));
    QSignalSpy progress(m_auth.get(), &AuthService::progress);

    Injector present;
    m_auth->ensureAuthlibInjector(directory, present.callback());
    QCOMPARE(present.calls, 1);
    QCOMPARE(present.path, directory + QStringLiteral("/authlib-injector.jar"));
    QVERIFY(present.error.isEmpty());
    QTest::qWait(20);
    QCOMPARE(m_server->requestCount(), 0);
    QCOMPARE(progress.count(), 0);
}

void AuthServiceTest::agentChecksumMismatchLeavesNoFile()
{
    const QByteArray jar("the real agent");
    // Both a digest of other data and the right digest in upper case are refused, and the
    // directory is left empty.
    for (const QByteArray& digest : {sha256Hex("another file"), sha256Hex(jar).toUpper()}) {
        serveAgent(jar, R"({"download_url":"{{BASE}}/artifact/53/authlib-injector-1.2.5.jar",)"
                        R"("checksums":{"sha256":")" +
                            digest + R"("}})");
        // A separate directory per digest, so the second pass cannot see the first pass's
        // leftovers.
        const QString directory = m_home->path() + QStringLiteral("/runtime-") + digest.left(8);
        Injector agent;
        m_auth->ensureAuthlibInjector(directory, agent.callback());
        QTRY_COMPARE(agent.calls, 1);
        QVERIFY(agent.path.isEmpty());
        QCOMPARE(agent.error, QStringLiteral("The authlib-injector checksum does not match"));
        QCOMPARE(QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }
}

void AuthServiceTest::agentFailures_data()
{
    QTest::addColumn<QByteArray>("metadata");
    QTest::addColumn<TestReply>("jarReply");
    QTest::addColumn<QString>("errorStart");
    QTest::addColumn<int>("requests");

    const QByteArray good = R"({"download_url":"{{BASE}}/artifact/53/authlib-injector-1.2.5.jar"})";
    const QString infoFailed = Loc::text("auth.ely.error.injectorInfoFailed").arg(QString());
    const QString downloadFailed =
        Loc::text("auth.ely.error.injectorDownloadFailed").arg(QString());

    // A plain http link is refused before anything is downloaded, so only the metadata request is
    // made.
    QTest::newRow("plain http link")
        << QByteArray(R"({"download_url":"http://127.0.0.1:1/authlib-injector.jar"})")
        << TestReply::ok("jar") << Loc::text("auth.ely.error.injectorInsecureUrl") << 1;
    QTest::newRow("no link") << QByteArray(R"({"checksums":{"sha256":"00"}})")
                             << TestReply::ok("jar")
                             << QStringLiteral("The authlib-injector manifest has no file link")
                             << 1;
    QTest::newRow("empty link") << QByteArray(R"({"download_url":""})") << TestReply::ok("jar")
                                << Loc::text("auth.ely.error.injectorNoUrl") << 1;
    QTest::newRow("metadata not json")
        << QByteArray("<html>") << TestReply::ok("jar")
        << Loc::text("auth.ely.error.injectorInfoFailed")
               .arg(Loc::text("auth.error.unexpectedAnswer")
                        .arg("127.0.0.1", "application/json: <html>"))
        << 1;
    // Empty metadata stands for a metadata route that answers 404.
    QTest::newRow("metadata 404") << QByteArray() << TestReply::ok("jar") << infoFailed << 1;
    QTest::newRow("jar 404") << good << TestReply::notFound() << downloadFailed << 2;
    QTest::newRow("not the agent") << good << TestReply::ok("<html>sign in first</html>")
                                   << Loc::text("auth.ely.error.injectorNotAgent") << 2;
    // The connection closes after part of the 50,000-byte jar, which counts as a failed download.
    QTest::newRow("jar cut off") << good << TestReply::ok(QByteArray(50000, 'j')).closedAfter(1000)
                                 << downloadFailed << 2;
}

void AuthServiceTest::agentFailures()
{
    QFETCH(QByteArray, metadata);
    QFETCH(TestReply, jarReply);
    QFETCH(QString, errorStart);
    QFETCH(int, requests);
    if (metadata.isEmpty())
        m_server->route("/artifact/latest.json", TestReply::notFound());
    else
        m_server->route("/artifact/latest.json", TestReply::json(m_server->templated(metadata)));
    m_server->route("/artifact/53/authlib-injector-1.2.5.jar", jarReply);

    const QString directory = m_home->path() + QStringLiteral("/runtime");
    Injector agent;
    m_auth->ensureAuthlibInjector(directory, agent.callback());
    QTRY_COMPARE(agent.calls, 1);
    QVERIFY(agent.path.isEmpty());
    QVERIFY2(agent.error.startsWith(errorStart), qPrintable(agent.error));
    // Expected errors ending in ": " must be followed by the reply's own error text.
    if (errorStart.endsWith(QStringLiteral(": ")))
        QVERIFY2(agent.error.size() > errorStart.size(), "the reply's error text follows");
    // One request means the jar was never fetched; two means it was fetched and then refused.
    QCOMPARE(m_server->requestCount(), requests);
    QCOMPARE(QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

void AuthServiceTest::agentUnwritableDirectory()
{
    serveAgent("jar", R"({"download_url":"{{BASE}}/artifact/53/authlib-injector-1.2.5.jar"})");
    // A file where the folder should be: nothing can be written below it.
    const QString notADirectory = m_home->path() + QStringLiteral("/runtime");
    // A plain file sits where the directory should be, so neither the directory nor the jar can be
    // created; the error names the jar path with native separators.
    QVERIFY(m_home->writeFile(QStringLiteral("runtime"), "occupied"));

    Injector agent;
    m_auth->ensureAuthlibInjector(notADirectory, agent.callback());
    QTRY_COMPARE(agent.calls, 1);
    QVERIFY(agent.path.isEmpty());
    QCOMPARE(agent.error,
             QStringLiteral("Could not save %1")
                 .arg(QDir::toNativeSeparators(notADirectory + "/authlib-injector.jar")));
}

QTEST_GUILESS_MAIN(AuthServiceTest)
#include "tst_authservice.moc"
