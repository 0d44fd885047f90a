#include "proxychoice.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QUrl>

namespace {

// The proxies `network` looks up for a request to `url`, in the order it looks them up.
QList<QNetworkProxy> proxiesFor(const QNetworkAccessManager* network, const QUrl& url)
{
    const QNetworkProxyQuery query(url);
    if (network) {
        if (QNetworkProxyFactory* factory = network->proxyFactory())
            return factory->queryProxy(query);
        if (network->proxy().type() != QNetworkProxy::DefaultProxy)
            return {network->proxy()};
    }
    return QNetworkProxyFactory::proxyForQuery(query);
}

bool isEncrypted(const QUrl& url)
{
    return url.scheme() == QLatin1String("https") ||
           url.scheme() == QLatin1String("preconnect-https");
}

// A plain request also takes a proxy that caches what it fetches.
bool usable(const QNetworkProxy& proxy, bool encrypted)
{
    if (proxy.isTransparentProxy())
        return true;
    return !encrypted && (proxy.type() == QNetworkProxy::HttpProxy ||
                          proxy.type() == QNetworkProxy::HttpCachingProxy);
}

QString schemeOf(const QNetworkProxy& proxy)
{
    switch (proxy.type()) {
    case QNetworkProxy::Socks5Proxy:
        return QStringLiteral("socks5");
    case QNetworkProxy::FtpCachingProxy:
        return QStringLiteral("ftp");
    default:
        return QStringLiteral("http");
    }
}

} // namespace

namespace ProxyChoice {

// A factory that names none means no proxy.
QNetworkProxy forRequest(const QUrl& url, const QNetworkAccessManager* network)
{
    const QList<QNetworkProxy> proxies = proxiesFor(network, url);
    if (proxies.isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    for (const QNetworkProxy& proxy : proxies) {
        if (usable(proxy, isEncrypted(url)))
            return proxy;
    }
    return QNetworkProxy(QNetworkProxy::DefaultProxy);
}

QString address(const QNetworkProxy& proxy)
{
    QUrl url;
    url.setScheme(schemeOf(proxy));
    url.setHost(proxy.hostName());
    url.setPort(proxy.port());
    return url.toString();
}

} // namespace ProxyChoice
