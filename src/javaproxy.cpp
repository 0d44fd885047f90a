#include "javaproxy.h"

#include "proxychoice.h"

#include <QNetworkProxy>
#include <QRegularExpression>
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

// What Java can take of a "no_proxy" entry: a host name or address, "*" standing for any
// start; ports, address ranges and list separators it cannot.
bool javaCanTake(const QString& entry)
{
    static const QRegularExpression hostPattern(QStringLiteral("^[*]?[A-Za-z0-9._-]*$"));
    return !entry.isEmpty() && hostPattern.match(entry).hasMatch();
}

struct NoProxyEntry {
    // In Java's form for http.nonProxyHosts.
    QString hosts;
    // A host the entry names, to ask the launcher's rules about.
    QString example;
};

// ".mojang.com" names every host below the domain, as "*.mojang.com" does and as Java
// writes it; any other entry is a host as it is.
NoProxyEntry javaForm(const QString& entry)
{
    if (entry.startsWith(QLatin1Char('.')))
        return {QLatin1Char('*') + entry, QStringLiteral("any") + entry};
    if (entry.startsWith(QLatin1Char('*')))
        return {entry, QStringLiteral("any") + entry.mid(1)};
    return {entry, entry};
}

bool goesStraightTo(const QString& host)
{
    const QUrl url(QStringLiteral("https://") + host);
    return ProxyChoice::forRequest(url).type() == QNetworkProxy::NoProxy;
}

// Adds the hosts of the "no_proxy" entries that the launcher's own requests go straight to,
// in Java's form, to those Java goes straight to: those the rules in force honour, which the
// desktop's may not.
void addHonouredNoProxyHosts(QStringList& direct)
{
    for (const char* variable : {"no_proxy", "NO_PROXY"}) {
        const QStringList entries = qEnvironmentVariable(variable).split(QLatin1Char(','));
        for (const QString& raw : entries) {
            const QString entry = raw.trimmed();
            if (!javaCanTake(entry))
                continue;
            const NoProxyEntry java = javaForm(entry);
            if (!direct.contains(java.hosts) && goesStraightTo(java.example))
                direct.append(java.hosts);
        }
    }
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
    addHonouredNoProxyHosts(direct);
    settings.options << QStringLiteral("-Dhttp.nonProxyHosts=") + direct.join(QLatin1Char('|'));
    return settings;
}

} // namespace JavaProxy
