/*
 * Lets a test reach a loopback server under a made-up host name by running it again in a child
 * process. The parent writes a hosts file and starts this executable under unshare with that file
 * bound over /etc/hosts. The variable set for the child tells isMappedHere() that it is that run.
 * ProxyVariables clears and sets the proxy variables around a test.
 */
#include "namedloopback.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryFile>
#include <QTest>

namespace {

constexpr char kMappedVariable[] = "HM_NAMED_LOOPBACK";
// Two minutes, scaled by HM_SLOWDOWN.
constexpr int kChildTimeoutMs = 120000 * HM_SLOWDOWN;

// Both spellings, since programs read either the lower- or the upper-case form.
const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

void clearProxyVariables()
{
    for (const char* variable : kProxyVariables)
        qunsetenv(variable);
}

QStringList inOwnMountNamespace(const QStringList& command)
{
    // unshare's options for a mount namespace whose mounts are private, so the bind over
    // /etc/hosts stays inside it.
    return QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                       QStringLiteral("private")} +
           command;
}

} // namespace

namespace NamedLoopback {

QString origin(quint16 port)
{
    return QStringLiteral("https://%1:%2").arg(QLatin1String(kHostName)).arg(port);
}

bool isMappedHere()
{
    return qEnvironmentVariableIsSet(kMappedVariable);
}

bool canMap()
{
    // Probed once per process by running true in such a namespace; the answer is cached in the
    // static.
    static const bool possible =
        QProcess::execute(QStringLiteral("unshare"),
                          inOwnMountNamespace({QStringLiteral("true")})) == 0;
    return possible;
}

bool runCurrentTest(QByteArray* output)
{
    QTemporaryFile hosts;
    if (!hosts.open())
        return false;
    // The usual localhost lines come first, because the bind hides the system's whole hosts file.
    hosts.write("127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n");
    hosts.write(QByteArray("127.0.0.1 ") + kHostName + '\n');
    hosts.close();
    // Qt's test runner takes "function:tag" as the one function and row to run.
    QString test = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* row = QTest::currentDataTag())
        test += QLatin1Char(':') + QString::fromLatin1(row);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kMappedVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // Standard error is merged in, so a failure's messages reach output.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The hosts file is bound over /etc/hosts before the test starts, so that every thread
    // it starts sees it.
    child.start(
        QStringLiteral("unshare"),
        inOwnMountNamespace({QStringLiteral("sh"), QStringLiteral("-c"),
                             QStringLiteral("mount --bind \"$0\" /etc/hosts && exec \"$@\""),
                             hosts.fileName(), QCoreApplication::applicationFilePath(), test}));
    // Passing needs a normal exit with code 0. Because of exec, the shell becomes the test and its
    // code is the test's, while a failed mount also ends nonzero. A child still running at the
    // timeout counts as failed.
    const bool ended = child.waitForFinished(kChildTimeoutMs);
    *output = child.readAll();
    return ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

ProxyVariables::ProxyVariables(quint16 port, const QList<QPair<const char*, QByteArray>>& values)
{
    clearProxyVariables();
    for (const auto& [variable, value] : values) {
        if (!value.isEmpty())
            qputenv(variable, QByteArray(value).replace("{PORT}", QByteArray::number(port)));
    }
}

ProxyVariables::~ProxyVariables()
{
    clearProxyVariables();
}

} // namespace NamedLoopback
