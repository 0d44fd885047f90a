#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <utility>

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

    // Lines are given in the order the game wrote them: a line may end inside the token and
    // the next one go on with its rest.
    QString masked(const QString& text);

private:
    using Run = std::pair<qsizetype, qsizetype>;
    QList<Run> pieceRuns(const QString& text) const;
    void addEdges(const QString& text, QList<Run>& runs);

    QString m_secret;
    // Every piece of the secret of the shortest length told from a chance match.
    QSet<QString> m_pieces;
    // The rest of the token, too short to be told by its pieces, that the last line left.
    QString m_rest;
};
