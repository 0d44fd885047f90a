#include "javaproxy.h"
#include "namedloopback.h"

#include <QTest>
#include <QUrl>

namespace {
const QString kLocalHosts = QStringLiteral("localhost|127.*|[::1]");
} // namespace

class TestJavaProxy : public QObject {
    Q_OBJECT

private slots:
    // Java is told to go straight to every host of a "no_proxy" entry the launcher's own
    // requests go straight to, in Java's form, not only to the servers it was asked about.
    // Nothing is sent: only the options are looked at. Empty: no option at all.
    void javaGoesStraightWhereNoProxySays_data()
    {
        QTest::addColumn<QByteArray>("noProxy");
        QTest::addColumn<QString>("nonProxyHosts");
        QTest::newRow("none") << QByteArray() << kLocalHosts;
        QTest::newRow("a domain's suffix")
            << QByteArray(".mojang.com") << kLocalHosts + "|*.mojang.com";
        QTest::newRow("a domain's hosts")
            << QByteArray("*.mojang.com") << kLocalHosts + "|*.mojang.com";
        QTest::newRow("a host and a suffix") << QByteArray("mojang.com,.minecraft.net,")
                                             << kLocalHosts + "|mojang.com|*.minecraft.net";
        QTest::newRow("a port and a range Java cannot take")
            << QByteArray("mojang.com:443,10.0.0.0/8") << kLocalHosts;
        QTest::newRow("the server itself") << QByteArray(".hollowmere.test") << QString();
    }

    void javaGoesStraightWhereNoProxySays()
    {
        QFETCH(QByteArray, noProxy);
        QFETCH(QString, nonProxyHosts);
        const NamedLoopback::ProxyVariables variables(
            3128, {{"https_proxy", "http://127.0.0.1:{PORT}"}, {"no_proxy", noProxy}});
        const JavaProxy::Settings settings =
            JavaProxy::forOrigins({QUrl(NamedLoopback::origin(443))});
        QStringList expected;
        if (!nonProxyHosts.isEmpty())
            expected = QStringList{"-Dhttps.proxyHost=127.0.0.1", "-Dhttps.proxyPort=3128",
                                   "-Dhttp.nonProxyHosts=" + nonProxyHosts};
        QCOMPARE(settings.options, expected);
    }
};

QTEST_GUILESS_MAIN(TestJavaProxy)
#include "tst_javaproxy.moc"
