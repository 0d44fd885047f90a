#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <optional>

class QNetworkReply;
class QUrl;

// What servers have asked one batch of downloads to wait, by host. A server that refuses a
// request for now (429 Too Many Requests, 503 Service Unavailable) may say in Retry-After
// how long: every download to that host waits it out, not only the refused one, so that
// the others do not spend their tries on a server that has said when it serves again.
//
// Used on one thread.
class ServerWaits {
public:
    using Clock = std::chrono::steady_clock;

    // The wait the refusal asks for in its Retry-After header (delta seconds, or an HTTP
    // date measured against the answer's own Date where it has one); none for another
    // status, or a header that is missing or unreadable. A date already past asks for none.
    static std::optional<std::chrono::milliseconds> asked(const QNetworkReply* reply);
    // The status of a refusal that may come with a wait.
    static bool isRefusal(int httpStatus);
    // Whole milliseconds from now until `when`, rounded up so that a timer set to them ends
    // after it; 0 for a moment past.
    static qint64 msUntil(Clock::time_point when);

    // Downloads to the url's host wait until `until` (a later ask of a running pause
    // lengthens it; an earlier one leaves it).
    void pause(const QUrl& url, Clock::time_point until);
    // When downloads to the url's host may go again; none when they may go now.
    std::optional<Clock::time_point> resumesAt(const QUrl& url) const;
    // The host's pause in force began after `sent`: a refusal of a request sent then is
    // the same refusal the pause stands for.
    bool pausedSince(const QUrl& url, Clock::time_point sent) const;
    // The earliest end of a pause in force; none when no host is paused.
    std::optional<Clock::time_point> nextResume() const;
    void clear() { m_pauses.clear(); }

private:
    struct Pause {
        Clock::time_point since;
        Clock::time_point until;
    };
    static QString hostOf(const QUrl& url);
    const Pause* pauseOf(const QUrl& url) const;

    QHash<QString, Pause> m_pauses;
};
