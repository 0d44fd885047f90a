/*
 * Checks HttpRequest against a local TestServer in four ways. A reply body past its bound is cut
 * off and flagged by outgrewLimit, even while the thread reading it is stalled. A certificate
 * outside its dates gets a hint to check the clock. Other failures are worded in the interface
 * language that is current. Each test makes its own server and QNetworkAccessManager, runs one
 * request to its end, then compares HttpRequest::errorText with Loc::text of the expected key.
 * Every such comparison needs the catalog, so initTestCase loads it before anything else runs.
 */
#include "httprequest.h"
#include "localization.h"
#include "testserver.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

// QTest::addColumn<TestReply> and QFETCH move values through QVariant, so TestReply must be known
// to the meta-type system.
Q_DECLARE_METATYPE(TestReply)

// What a client may have buffered besides the body it keeps: the server's own
// write buffer and the sockets' buffers in between.
constexpr qint64 kTransportSlack = 16 * 1024 * 1024;

// Each slot ending in _data fills the rows that the slot of the same name then runs once per row.
class HttpRequestTest : public QObject {
    Q_OBJECT

private slots:
    // All expected messages come from Loc::text, so a failed load stops the whole run here rather
    // than in each test.
    void initTestCase() { QVERIFY(Localization::instance()->load()); }
    void bodiesStopAtTheirBound_data();
    void bodiesStopAtTheirBound();
    void boundHoldsWhileTheReaderIsHeld_data();
    void boundHoldsWhileTheReaderIsHeld();
    void certificateOutsideItsDatesAsksForTheClock_data();
    void certificateOutsideItsDatesAsksForTheClock();
    void failuresAreToldInTheInterfaceLanguage_data();
    void failuresAreToldInTheInterfaceLanguage();
};

void HttpRequestTest::bodiesStopAtTheirBound_data()
{
    QTest::addColumn<TestReply>("reply");
    QTest::addColumn<bool>("outgrows");
    // The rows are built around the installer's own bound, so they follow it if it ever changes.
    const qint64 limit = HttpRequest::kReplyLimit;
    QTest::newRow("endless body") << TestReply::ok().endless() << true;
    // The body is only two bytes, yet the row must outgrow: a declared length past the bound is
    // enough to refuse the reply.
    QTest::newRow("declared length of 10^15")
        << TestReply::ok("{}").withHeader("Content-Length", "1000000000000000") << true;
    // Chunked, so there is no Content-Length to go by. The limit + 1 bytes can only be caught by
    // counting them as they arrive.
    QTest::newRow("one byte over, no length")
        << TestReply::ok(QByteArray(limit + 1, 'a')).chunked() << true;
    // A body of exactly kReplyLimit bytes is still accepted, so the bound is inclusive.
    QTest::newRow("exactly the bound") << TestReply::ok(QByteArray(limit, 'a')) << false;
}

// No time-out is set: only the bound can end the first two.
void HttpRequestTest::bodiesStopAtTheirBound()
{
    QFETCH(TestReply, reply);
    QFETCH(bool, outgrows);
    TestServer server;
    server.route("/catalog.json", reply);
    QNetworkAccessManager network;
    // The third field is the body limit, read back below as recipe.bodyLimit.
    const HttpRequest::Recipe recipe{0, HttpRequest::Redirects::NoLessSafe,
                                     HttpRequest::kReplyLimit};
    QElapsedTimer clock;
    clock.start();
    QNetworkReply* answer = HttpRequest::get(&network, server.url("/catalog.json"), recipe);
    QSignalSpy finished(answer, &QNetworkReply::finished);
    // Both the signal wait and the clock are held to 10 s, so an endless body that is never cut
    // off fails here instead of hanging the test.
    QVERIFY(finished.wait(10000));
    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(HttpRequest::outgrewLimit(answer), outgrows);
    if (outgrows) {
        QCOMPARE(HttpRequest::errorText(answer), Loc::text("common.error.replyTooLarge"));
        // The bytes the server managed to send must stay under bound plus kTransportSlack. This
        // shows the client stopped taking data, not just that it threw the data away.
        QVERIFY2(server.bodyBytesSent() < recipe.bodyLimit + kTransportSlack,
                 qPrintable(QString::number(server.bodyBytesSent())));
    } else {
        QCOMPARE(answer->error(), QNetworkReply::NoError);
        // For the "exactly the bound" row the whole body is still there to read.
        QCOMPARE(answer->readAll().size(), recipe.bodyLimit);
    }
    delete answer;
}

void HttpRequestTest::boundHoldsWhileTheReaderIsHeld_data()
{
    QTest::addColumn<bool>("post");
    QTest::newRow("get") << false;
    QTest::newRow("post") << true;
}

// The reply lives on a thread of its own, which is held for two seconds once the body
// has begun, while the server (on this thread) sends without end: what the network may
// take in meanwhile is bounded by the recipe, not by the reader's pace.
void HttpRequestTest::boundHoldsWhileTheReaderIsHeld()
{
    QFETCH(bool, post);
    TestServer server;
    server.route("/token", TestReply::ok().endless());
    const HttpRequest::Recipe recipe{0, HttpRequest::Redirects::NoLessSafe,
                                     HttpRequest::kReplyLimit};
    // QObjects moved to this thread get their lambdas run on it, so the reply and its slots live
    // on the reader thread and not on the thread that runs the server.
    QThread reader;
    reader.start();
    QObject context;
    context.moveToThread(&reader);
    QNetworkAccessManager* network = nullptr;
    // These flags are touched from both threads, so they are atomic. error and outgrew are plain
    // values and are guarded by lock instead.
    std::atomic_bool held = false;
    std::atomic_bool ended = false;
    QMutex lock;
    QString error;
    bool outgrew = false;
    // The guard runs even when a QVERIFY returns early. It deletes the manager on its own thread
    // and only then stops that thread. The inner lambda copies network when the guard runs, after
    // it was set.
    const auto stopReader = qScopeGuard([&] {
        QMetaObject::invokeMethod(
            &context, [network] { delete network; }, Qt::BlockingQueuedConnection);
        reader.quit();
        reader.wait();
    });
    // Blocking, so by the next line the reply exists and its slots are connected.
    QMetaObject::invokeMethod(
        &context,
        [&] {
            network = new QNetworkAccessManager;
            const QUrl url = server.url("/token");
            QNetworkReply* reply = post ? HttpRequest::post(network, url, recipe, "code=1", {})
                                        : HttpRequest::get(network, url, recipe);
            // The reply is the context object, so the slot runs on the reader thread.
            QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
                const QMutexLocker locker(&lock);
                error = HttpRequest::errorText(reply);
                outgrew = HttpRequest::outgrewLimit(reply);
                ended = true;
            });
            QObject::connect(reply, &QIODevice::readyRead, reply, [&held] {
                // exchange returns false only the first time, so the thread sleeps once, for 2 s,
                // at the first readyRead.
                if (!held.exchange(true))
                    QThread::msleep(2000);
            });
        },
        Qt::BlockingQueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(held, 10000);
    QElapsedTimer clock;
    clock.start();
    // The server is sampled every 50 ms during the two seconds the reader is held. Data piling up
    // while nobody reads would show here, before the reply ends.
    while (clock.elapsed() < 2000 && !ended) {
        QTest::qWait(50);
        QVERIFY2(server.bodyBytesSent() < recipe.bodyLimit + kTransportSlack,
                 qPrintable(QString::number(server.bodyBytesSent())));
    }
    QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
    const QMutexLocker locker(&lock);
    // The reply must still end by the bound, with the same localized message as in the unthreaded
    // test.
    QVERIFY(outgrew);
    QCOMPARE(error, Loc::text("common.error.replyTooLarge"));
    QVERIFY2(server.bodyBytesSent() < recipe.bodyLimit + kTransportSlack,
             qPrintable(QString::number(server.bodyBytesSent())));
}

// A computer whose clock is wrong sees every certificate as expired or not yet valid: the
// message asks for the date and time to be checked. Another certificate fault is told as it is.
void HttpRequestTest::certificateOutsideItsDatesAsksForTheClock_data()
{
    QTest::addColumn<QString>("certificate"); // below tests/fixtures/certs
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<bool>("clockHint");
    // An expired or not-yet-valid certificate from a trusted issuer fails only on its dates, so
    // these two rows expect the clock hint.
    QTest::newRow("expired") << "expired" << true << true;
    QTest::newRow("not yet valid") << "future" << true << true;
    QTest::newRow("in date, untrusted") << "stranger" << false << false;
}

void HttpRequestTest::certificateOutsideItsDatesAsksForTheClock()
{
    QFETCH(QString, certificate);
    QFETCH(bool, trusted);
    QFETCH(bool, clockHint);
    TestServer server;
    // The second argument decides whether the test trusts the certificate's issuer, keeping issuer
    // trust apart from the dates.
    server.useCertificate(certificate, trusted);
    server.route("/index.json", TestReply::json("{}"));
    QNetworkAccessManager network;
    QNetworkReply* reply =
        HttpRequest::get(&network, server.url("/index.json"), HttpRequest::Recipe{});
    // Deletes the reply on every way out of the test, early QVERIFY returns included.
    const auto release = qScopeGuard([reply] { delete reply; });
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);

    QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    const QString reason = reply->errorString();
    // With the hint, the system's reason is wrapped in the check-clock text. Without it, errorText
    // is errorString as it is.
    QCOMPARE(HttpRequest::errorText(reply),
             clockHint ? Loc::text("common.error.checkClock").arg(reason) : reason);
    // The handshake fails before any HTTP request reaches the server.
    QCOMPARE(server.requestCount(), 0);
}

void HttpRequestTest::failuresAreToldInTheInterfaceLanguage_data()
{
    QTest::addColumn<TestReply>("reply"); // none: asked of a port where nothing listens
    QTest::addColumn<QString>("key");
    // The server answers, but with 404.
    QTest::newRow("404") << TestReply::notFound() << "common.error.serverAnswered";
    // A default TestReply: it is never served, because this row is sent to
    // TestServer::closedOrigin().
    QTest::newRow("refused") << TestReply() << "common.error.connectionRefused";
}

void HttpRequestTest::failuresAreToldInTheInterfaceLanguage()
{
    QFETCH(TestReply, reply);
    QFETCH(QString, key);
    TestServer server;
    server.route("/a", reply);
    // Only the connectionRefused key ends in "Refused", and that row alone is sent where nothing
    // listens.
    const QUrl url =
        key.endsWith("Refused") ? QUrl(TestServer::closedOrigin() + "/a") : server.url("/a");
    // Russian is set so that the check proves the message follows the interface language and not a
    // fixed English text.
    Localization::instance()->setLanguage(QStringLiteral("ru"));
    // Puts English back even when a check fails, since later tests compare against English texts.
    const auto restore = qScopeGuard([] { Localization::instance()->setLanguage("en"); });
    QNetworkAccessManager network;
    const std::unique_ptr<QNetworkReply> answer(HttpRequest::get(&network, url, {}));
    QTRY_VERIFY_WITH_TIMEOUT(answer->isFinished(), 10000);
    const QString told = Loc::text(qPrintable(key));
    // serverAnswered takes the URL and the status line. connectionRefused takes only the host.
    QCOMPARE(HttpRequest::errorText(answer.get()), key.endsWith("Answered")
                                                       ? told.arg(url.toString(), "404 Not Found")
                                                       : told.arg(url.host()));
}

// The tests need an event loop and networking but no windows, so QTEST_GUILESS_MAIN is enough.
QTEST_GUILESS_MAIN(HttpRequestTest)
#include "tst_httprequest.moc"
