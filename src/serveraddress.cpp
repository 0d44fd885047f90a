#include "serveraddress.h"

#include "localization.h"

#include <QHostAddress>

namespace {

const QString kDefaultPort = QStringLiteral("25565");
constexpr int kHighestPort = 65535;

bool isPort(const QString& text)
{
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    const int port = text.toInt(&ok);
    return ok && port >= 1 && port <= kHighestPort;
}

bool isIpv6(const QString& text)
{
    QHostAddress address;
    return address.setAddress(text) &&
           address.protocol() == QAbstractSocket::NetworkLayerProtocol::IPv6Protocol;
}

// A DNS name or an IPv4 address; letters of any script, for names written that way.
bool isHostName(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('.') && c != QLatin1Char('-') &&
            c != QLatin1Char('_'))
            return false;
    }
    return true;
}

// No host or port holds one, and a parser would let some through: an address keeps a
// space inside its brackets, and the scope of an IPv6 address may be any text. Invisible
// format characters (a zero-width space, a soft hyphen, a direction override) count too.
bool holdsUnseenCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control ||
            c.category() == QChar::Other_Format)
            return true;
    }
    return false;
}

std::optional<ServerAddress::HostAndPort> withPort(const QString& host, const QString& port)
{
    if (!isPort(port))
        return std::nullopt;
    return ServerAddress::HostAndPort{host, port};
}

} // namespace

namespace ServerAddress {

std::optional<HostAndPort> split(const QString& text)
{
    if (holdsUnseenCharacter(text))
        return std::nullopt;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype bracket = text.indexOf(QLatin1Char(']'));
        if (bracket < 0 || !isIpv6(text.mid(1, bracket - 1)))
            return std::nullopt;
        const QString host = text.left(bracket + 1);
        if (bracket + 1 == text.size())
            return HostAndPort{host, kDefaultPort};
        if (text.at(bracket + 1) != QLatin1Char(':'))
            return std::nullopt;
        return withPort(host, text.mid(bracket + 2));
    }
    const qsizetype colons = text.count(QLatin1Char(':'));
    if (colons > 1)
        return isIpv6(text) ? std::optional(HostAndPort{text, kDefaultPort}) : std::nullopt;
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const QString host = colon < 0 ? text : text.left(colon);
    if (!isHostName(host))
        return std::nullopt;
    if (colon < 0)
        return HostAndPort{host, kDefaultPort};
    return withPort(host, text.mid(colon + 1));
}

QString refusal(const QString& text)
{
    if (text.isEmpty() || split(text))
        return {};
    return Loc::text("build.error.serverAddress").arg(text);
}

} // namespace ServerAddress
