#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QUrl;

// What a Java program of the launcher's (a loader's installer, which downloads the loader's
// libraries itself; the game, which reaches its own services) is told on its command line,
// so that its connections take the way the launcher's own requests take to the same servers.
// Java reads neither the proxy variables of the environment nor the desktop's settings.
namespace JavaProxy {

struct Settings {
    // Java system properties ("-Dname=value"), before the program's own arguments; none
    // where the launcher's requests go straight to every one of the servers.
    QStringList options;
    // A proxy the rules name for one of the servers that Java cannot be told on its
    // command line (one that asks for a password, or a SOCKS one), as ProxyChoice::address
    // gives it; empty when there is none.
    QString untold;
};

// `origins`: the https origins the program downloads from, the one it was itself fetched
// from first. Java takes one proxy per scheme: where the rules name several, the first
// origin's is told. It goes straight to the origins the launcher's requests go straight
// to, and to the hosts of every "no_proxy" entry they honour, which may name others it
// downloads from: ".mojang.com" is told as Java writes it, "*.mojang.com".
Settings forOrigins(const QList<QUrl>& origins);

} // namespace JavaProxy
