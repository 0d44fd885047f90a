#pragma once

#include <QString>

#include <optional>

// The server a build joins, as the player or a seasonal catalog writes it: a host name or
// IP address, optionally followed by a colon and a port from 1 to 65535. An IPv6 address
// holds colons of its own: it takes square brackets where a port follows, and without
// them it is the whole host. One rule for the builds dialog, the launch and the game's
// command line, so that a text the game could not read is refused where it is typed and
// never reaches the game.
namespace ServerAddress {

struct HostAndPort {
    QString host; // an IPv6 address keeps its brackets
    QString port; // the default one where the text names none
};

// The host and port the text names; nullopt for an empty text, one that is no host with
// an optional port, and one holding white space or a control character anywhere.
std::optional<HostAndPort> split(const QString& text);

// Why the game could not join the server the text names, translated, with the form it
// takes; empty for a usable text and for an empty one (no server).
QString refusal(const QString& text);

} // namespace ServerAddress
