#pragma once

#include <QNetworkProxy>
#include <QString>

class QNetworkAccessManager;
class QUrl;

// The proxy the launcher's own requests take, chosen as Qt chooses it: the proxy rules a
// manager follows (the application's, which are the system's unless a test sets its own)
// are looked up for the address, and of the proxies they name, a request takes the first
// one it can use. What stands for the launcher elsewhere (a loader's installer, the sign-in
// page) is given the same.
namespace ProxyChoice {

// The proxy a request to `url` through `network` (or through a manager of its own, when
// null) goes through: QNetworkProxy::NoProxy where it goes straight to its server, and
// QNetworkProxy::DefaultProxy where the rules name none the request can use, so that it
// fails. An encrypted request (https, and the connections Qt opens ahead for one) takes only
// a proxy that tunnels.
QNetworkProxy forRequest(const QUrl& url, const QNetworkAccessManager* network = nullptr);

// "scheme://host:port" of a proxy, never with its user or password: for messages and for the
// command lines of other programs.
QString address(const QNetworkProxy& proxy);

} // namespace ProxyChoice
