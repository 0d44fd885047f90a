#include "connectionsahead.h"

#include "httprequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <utility>

namespace {

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(443) == b.port(443);
}

} // namespace

void ConnectionsAhead::open(QNetworkAccessManager* network, const QUrl& origin)
{
    QNetworkReply* reply = HttpRequest::connectAhead(network, origin);
    if (reply)
        m_opened.append({network, origin, reply});
}

void ConnectionsAhead::take(const QNetworkAccessManager* network, const QUrl& url)
{
    for (Opened& opened : m_opened) {
        if (opened.network == network && sameOrigin(opened.origin, url))
            opened.taken = true;
    }
}

QList<QNetworkAccessManager*> ConnectionsAhead::giveUpUntaken()
{
    return giveUpWhere(false);
}

QList<QNetworkAccessManager*> ConnectionsAhead::giveUp()
{
    return giveUpWhere(true);
}

// A reply still under way is aborted before it is deleted, which ends the reply at once but
// not the connection it is making. Each reply given up is deleted at once rather than later,
// so that letting go of its manager's connections right after finds none of its work left.
QList<QNetworkAccessManager*> ConnectionsAhead::giveUpWhere(bool evenTaken)
{
    QList<QNetworkAccessManager*> left;
    QList<Opened> kept;
    for (Opened& opened : std::exchange(m_opened, {})) {
        const bool beingMade = opened.reply && !opened.reply->isFinished();
        if (opened.taken && !(evenTaken && beingMade)) {
            kept.append(opened);
            continue;
        }
        if (beingMade)
            opened.reply->abort();
        delete opened.reply.data();
        if (!left.contains(opened.network))
            left.append(opened.network);
    }
    if (!evenTaken)
        m_opened = kept;
    return left;
}
