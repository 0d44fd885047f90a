#include "webengineproxy.h"

#include "proxychoice.h"

#include <QByteArray>
#include <QNetworkProxy>
#include <QUrl>

namespace {

constexpr char kEngineSwitches[] = "QTWEBENGINE_CHROMIUM_FLAGS";

bool namesAWay(const QByteArray& switches)
{
    return switches.contains("--proxy-") || switches.contains("--no-proxy-server");
}

// The switches for pages that take `proxy` (see ProxyChoice::forRequest): none where the
// launcher's request could use none of the proxies the rules name. A proxy is named without
// its password, which the engine does not take on its command line.
QString switchesFor(const QNetworkProxy& proxy)
{
    switch (proxy.type()) {
    case QNetworkProxy::NoProxy:
        return QStringLiteral("--no-proxy-server");
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::Socks5Proxy:
        return QStringLiteral("--proxy-server=") + ProxyChoice::address(proxy);
    default:
        return {};
    }
}

} // namespace

namespace WebEngineProxy {

void followTheLaunchersRequestTo(const QUrl& page)
{
    const QByteArray given = qgetenv(kEngineSwitches);
    if (namesAWay(given))
        return;
    const QByteArray switches = switchesFor(ProxyChoice::forRequest(page)).toUtf8();
    if (!switches.isEmpty())
        qputenv(kEngineSwitches, given.isEmpty() ? switches : switches + ' ' + given);
}

} // namespace WebEngineProxy
