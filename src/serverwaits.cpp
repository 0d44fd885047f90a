#include "serverwaits.h"

#include <QDateTime>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace {

constexpr int kTooManyRequests = 429;
constexpr int kServiceUnavailable = 503;

// An HTTP date: the form servers send, or one of the two older forms a reader must take.
// The zone is read with the date, so that no local clock change makes a time invalid.
QDateTime httpDate(const QByteArray& value)
{
    struct Form {
        const char* pattern;
        const char* zone; // appended where the form names none
    };
    static const Form kForms[] = {
        {"ddd, dd MMM yyyy HH:mm:ss t", ""},   // Sun, 06 Nov 1994 08:49:37 GMT
        {"dddd, dd-MMM-yy HH:mm:ss t", ""},    // Sunday, 06-Nov-94 08:49:37 GMT
        {"ddd MMM d HH:mm:ss yyyy t", " GMT"}, // Sun Nov  6 08:49:37 1994
    };
    const QString text = QString::fromLatin1(value).simplified();
    for (const Form& form : kForms) {
        const QDateTime date =
            QLocale::c().toDateTime(text + QLatin1String(form.zone), QLatin1String(form.pattern));
        if (date.isValid())
            return date;
    }
    return {};
}

bool isDeltaSeconds(const QByteArray& value)
{
    return !value.isEmpty() &&
           std::all_of(value.cbegin(), value.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

std::chrono::milliseconds deltaSeconds(const QByteArray& value)
{
    // More digits than the milliseconds' 64 bits hold still ask for a wait far too long.
    constexpr qint64 kMostSeconds = std::numeric_limits<qint64>::max() / 1000;
    bool ok = false;
    const qint64 seconds = value.toLongLong(&ok);
    return std::chrono::seconds(ok ? std::min(seconds, kMostSeconds) : kMostSeconds);
}

} // namespace

std::optional<std::chrono::milliseconds> ServerWaits::asked(const QNetworkReply* reply)
{
    if (!isRefusal(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()))
        return std::nullopt;
    const QByteArray value = reply->rawHeader("Retry-After").trimmed();
    if (isDeltaSeconds(value))
        return deltaSeconds(value);
    const QDateTime until = httpDate(value);
    if (!until.isValid())
        return std::nullopt;
    // The server's own clock, where it tells it, is the one its date is meant for.
    const QDateTime answered = httpDate(reply->rawHeader("Date"));
    const QDateTime now = answered.isValid() ? answered : QDateTime::currentDateTimeUtc();
    return std::chrono::milliseconds(std::max<qint64>(0, now.msecsTo(until)));
}

bool ServerWaits::isRefusal(int httpStatus)
{
    return httpStatus == kTooManyRequests || httpStatus == kServiceUnavailable;
}

qint64 ServerWaits::msUntil(Clock::time_point when)
{
    const auto left = when - Clock::now();
    return std::max<qint64>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void ServerWaits::pause(const QUrl& url, Clock::time_point until)
{
    const Clock::time_point now = Clock::now();
    if (until <= now)
        return;
    Pause& pause = m_pauses[hostOf(url)];
    if (pause.until <= now)
        pause.since = now;
    pause.until = std::max(pause.until, until);
}

std::optional<ServerWaits::Clock::time_point> ServerWaits::resumesAt(const QUrl& url) const
{
    const Pause* pause = pauseOf(url);
    return pause ? std::optional(pause->until) : std::nullopt;
}

bool ServerWaits::pausedSince(const QUrl& url, Clock::time_point sent) const
{
    const Pause* pause = pauseOf(url);
    return pause && pause->since > sent;
}

std::optional<ServerWaits::Clock::time_point> ServerWaits::nextResume() const
{
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next;
    for (const Pause& pause : m_pauses) {
        if (pause.until > now && (!next || pause.until < *next))
            next = pause.until;
    }
    return next;
}

QString ServerWaits::hostOf(const QUrl& url)
{
    return url.host().toLower() + QLatin1Char(':') + QString::number(url.port(443));
}

// A pause that has run out is none.
const ServerWaits::Pause* ServerWaits::pauseOf(const QUrl& url) const
{
    const auto found = m_pauses.constFind(hostOf(url));
    if (found == m_pauses.constEnd() || found->until <= Clock::now())
        return nullptr;
    return &*found;
}
