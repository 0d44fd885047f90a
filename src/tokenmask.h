#pragma once

#include <QSet>
#include <QString>

// Hides an access token wherever a line holds it, or a piece of it: the game and what it
// loads print their arguments, wrap a long token over lines that each carry a prefix of their
// own, or set an escape sequence right before it that eats its first character. Every line
// the launcher passes on or shows goes through here.
class TokenMask {
public:
    TokenMask() = default;
    // A secret too short to be a real token (an offline game's "0") is no secret: hiding it
    // would hide every digit it stands for.
    explicit TokenMask(const QString& secret);

    QString masked(const QString& text) const;

private:
    QString m_secret;
    // Every piece of the secret of the shortest length told from a chance match.
    QSet<QString> m_pieces;
};
