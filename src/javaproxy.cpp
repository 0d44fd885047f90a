#include "javaproxy.h"

#include "proxychoice.h"

#include <QNetworkProxy>
#include <QUrl>

namespace {

// Java never sends these through a proxy unless told otherwise, nor does the launcher.
const QStringList kLocalHosts{QStringLiteral("localhost"), QStringLiteral("127.*"),
                              QStringLiteral("[::1]")};

// Java's proxy properties take a host and a port, nothing more: no password, and for its
// https and http downloads no SOCKS proxy.
bool javaCanBeTold(const QNetworkProxy& proxy)
{
    return (proxy.type() == QNetworkProxy::HttpProxy ||
            proxy.type() == QNetworkProxy::HttpCachingProxy) &&
           proxy.user().isEmpty() && proxy.password().isEmpty();
}

QUrl withScheme(const QUrl& origin, const QString& scheme)
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(origin.host());
    return url;
}

// How a request of `scheme` reaches each origin's host.
QList<QNetworkProxy> choicesFor(const QList<QUrl>& origins, const QString& scheme)
{
    QList<QNetworkProxy> choices;
    for (const QUrl& origin : origins)
        choices.append(ProxyChoice::forRequest(withScheme(origin, scheme)));
    return choices;
}

bool isProxy(const QNetworkProxy& proxy)
{
    return proxy.type() != QNetworkProxy::NoProxy && proxy.type() != QNetworkProxy::DefaultProxy;
}

// The proxy of the first origin that goes through one.
const QNetworkProxy* firstProxy(const QList<QNetworkProxy>& choices)
{
    for (const QNetworkProxy& proxy : choices) {
        if (isProxy(proxy))
            return &proxy;
    }
    return nullptr;
}

// Tells Java the proxy of `choices` under the property prefix of its scheme, or notes why it
// cannot be told.
void tell(const QList<QNetworkProxy>& choices, const QString& prefix, JavaProxy::Settings* settings)
{
    const QNetworkProxy* proxy = firstProxy(choices);
    if (!proxy)
        return;
    if (!javaCanBeTold(*proxy)) {
        if (settings->untold.isEmpty())
            settings->untold = ProxyChoice::address(*proxy);
        return;
    }
    settings->options << QStringLiteral("-D%1.proxyHost=%2").arg(prefix, proxy->hostName())
                      << QStringLiteral("-D%1.proxyPort=%2").arg(prefix).arg(proxy->port());
}

} // namespace

namespace JavaProxy {

Settings forOrigins(const QList<QUrl>& origins)
{
    const QList<QNetworkProxy> https = choicesFor(origins, QStringLiteral("https"));
    const QList<QNetworkProxy> http = choicesFor(origins, QStringLiteral("http"));
    Settings settings;
    tell(https, QStringLiteral("https"), &settings);
    tell(http, QStringLiteral("http"), &settings);
    if (settings.options.isEmpty())
        return settings;
    // One list serves both schemes: the hosts that https requests reach straight.
    QStringList direct = kLocalHosts;
    for (qsizetype i = 0; i < origins.size(); ++i) {
        const QString host = origins.at(i).host();
        if (https.at(i).type() == QNetworkProxy::NoProxy && !direct.contains(host))
            direct.append(host);
    }
    settings.options << QStringLiteral("-Dhttp.nonProxyHosts=") + direct.join(QLatin1Char('|'));
    return settings;
}

} // namespace JavaProxy
