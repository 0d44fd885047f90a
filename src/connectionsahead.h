#pragma once

#include <QList>
#include <QPointer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// The connections one job opens ahead of its requests (see HttpRequest::connectAhead). By
// the time the job ends, each has been taken by a request of the job or is given up. Used
// on the thread of the managers it opens them through.
class ConnectionsAhead {
public:
    // Opens a connection to the origin through `network`, where one may be opened.
    void open(QNetworkAccessManager* network, const QUrl& origin);
    // A request of the job goes to `url` through `network`: the connection opened ahead to
    // its origin there is the request's, or kept for the requests after it.
    void take(const QNetworkAccessManager* network, const QUrl& url);
    // The connections the job will not take: those to origins its requests did not go to
    // are given up, and their replies with them. Returns the managers left holding one, made
    // and idle or still being made, for the caller to let go of their connections: nothing
    // else closes one still being made. Those taken stay with their requests.
    QList<QNetworkAccessManager*> giveUpUntaken();
    // The job has ended: the same, and one taken that is still being made, whose requests
    // went on through another connection or were given up, is given up too. No reply of a
    // connection the job opened ahead stays behind.
    QList<QNetworkAccessManager*> giveUp();

private:
    QList<QNetworkAccessManager*> giveUpWhere(bool evenTaken);

    struct Opened {
        QNetworkAccessManager* network = nullptr;
        QUrl origin;
        QPointer<QNetworkReply> reply; // until it goes by itself
        bool taken = false;
    };

    QList<Opened> m_opened;
};
