/*
 * Checks how GameEndReport turns the lines a game printed before it exited into the end notice.
 * toldEnd sets the window language, feeds the lines to a report built with the secret and
 * kWorkDir, and asks for the message of an exit with code 1. The first data set checks that a
 * secret is masked only when it is long enough to be a token, even when it is cut across lines or
 * wrapped behind a logger prefix. The second checks which lines of a Java exception are picked and
 * that control and format characters are stripped. Every expected notice is the crashed header for
 * code 1, a newline, then the reason.
 */
#include "gameendreport.h"
#include "localization.h"
#include "temphome.h"

#include <QTest>

#include <memory>

namespace {

const QString kWorkDir = QStringLiteral("/games/main");
// Shaped like the tokens the account services hand out.
const QString kRealToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIwMDEifQ.c2ln0");

// The end of a game that exits with code 1 after these lines, told in language.
QString toldEnd(const QString& language, const QString& secret, const QStringList& lines)
{
    // The language is set on the shared Localization instance before the report is built, so the
    // mask and the header come out in it; the setting carries over to later rows, which is why
    // every row names its own.
    Localization::instance()->setLanguage(language);
    GameEndReport report(secret, kWorkDir);
    for (const QString& line : lines)
        report.addLine(line);
    return report.message(1, false, false);
}

} // namespace

class TestGameEndReport : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;

private slots:
    void initTestCase()
    {
        // The temporary home is held for the whole test case, so every row runs under the same
        // one; it is made before Localization::load runs.
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
        QVERIFY(Localization::instance()->load());
    }

    // Only a real token is hidden, whole, in the window's language: the "0" an offline game
    // is started with, or any other string too short to be a token, is part of what the
    // game said, its crash report's name included.
    void onlyARealTokenIsHidden_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QStringList>("lines");
        // {HIDDEN}: the mask of the language.
        QTest::addColumn<QString>("reason");
        // Three short lines pass unchanged; with the offline secret "0", the 0 in Player0 is left
        // alone.
        QTest::newRow("offline, last lines")
            << "en"
            << "0" << QStringList{"player=Player0", "-Xmx2048M", "Stopping! 10"}
            << "player=Player0\n-Xmx2048M\nStopping! 10";
        // A report that is not there is not named: the line is told as it stands.
        QTest::newRow("offline, crash report")
            << "ru"
            << "0"
            << QStringList{"#@!@# Game crashed! Crash report saved to: #@!@# "
                           "./crash-reports/crash-2024-10-01_10.20.30-client.txt"}
            << "#@!@# Game crashed! Crash report saved to: #@!@# "
               "./crash-reports/crash-2024-10-01_10.20.30-client.txt";
        // Six characters are too few to count as a token, so the secret is shown as the game wrote
        // it.
        QTest::newRow("too short to be a token")
            << "en"
            << "abc123" << QStringList{"session abc123"} << "session abc123";
        QTest::newRow("a real token, English")
            << "en" << kRealToken << QStringList{"Setting user: Alex, session " + kRealToken}
            << "Setting user: Alex, session {HIDDEN}";
        // Two copies on one line, split only by a semicolon, are each masked.
        QTest::newRow("a real token, Russian")
            << "ru" << kRealToken << QStringList{"token=" + kRealToken + ";" + kRealToken}
            << "token={HIDDEN};{HIDDEN}";
        // The first line ends with the token's first 20 characters and the next one starts with
        // the rest; both pieces are masked, so the match crosses the line break.
        QTest::newRow("a real token wrapped over two lines")
            << "en" << kRealToken
            << QStringList{"session " + kRealToken.left(20), kRealToken.mid(20) + " done"}
            << "session {HIDDEN}\n{HIDDEN} done";
        // The escape opener is stripped without taking the token's first character as the end of
        // the sequence, so the whole token is still found and masked.
        QTest::newRow("an escape sequence right before the token")
            << "en" << kRealToken << QStringList{"x \x1B[" + kRealToken + " y"} << "x {HIDDEN} y";
        QString longToken;
        // A fixed linear congruential step picks 325 characters from the 64-character alphabet
        // through bits 16 and up of the seed, so the long token is the same on every run.
        for (quint32 seed = 7; longToken.size() < 325; seed = seed * 1103515245u + 12345u)
            longToken += QLatin1Char(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"[(seed >> 16) %
                                                                                   64]);
        // The pieces are 92, 100, 100 and 33 characters long; the expected text keeps only the
        // last three lines, each reduced to the mask, with the trailing word kept.
        QTest::newRow("a long token wrapped over four lines")
            << "en" << longToken
            << QStringList{"session " + longToken.left(92), longToken.mid(92, 100),
                           longToken.mid(192, 100), longToken.mid(292) + " done"}
            << "{HIDDEN}\n{HIDDEN}\n{HIDDEN} done";
        // As the client writes a long chat message, each line after its logger's prefix.
        const QString chat = QStringLiteral("[12:00:01] [Render thread/INFO]: [CHAT] ");
        QTest::newRow("a long token wrapped with a prefix on every line")
            << "en" << longToken
            << QStringList{chat + "<Alex> session " + longToken.left(100),
                           chat + longToken.mid(100, 128), chat + longToken.mid(228) + " ok"}
            << chat + "<Alex> session {HIDDEN}\n" + chat + "{HIDDEN}\n" + chat + "{HIDDEN} ok";
        // Here the pieces at the line ends are only 10 and 15 characters long, yet each is still
        // masked.
        QTest::newRow("a long token wrapped with short pieces at the line ends")
            << "en" << longToken
            << QStringList{chat + "<Alex> session " + longToken.left(10),
                           chat + longToken.mid(10, 300), chat + longToken.mid(310) + " ok"}
            << chat + "<Alex> session {HIDDEN}\n" + chat + "{HIDDEN}\n" + chat + "{HIDDEN} ok";
    }

    void onlyARealTokenIsHidden()
    {
        QFETCH(QString, language);
        QFETCH(QString, secret);
        QFETCH(QStringList, lines);
        QFETCH(QString, reason);
        const QString told = toldEnd(language, secret, lines);
        // The placeholder becomes the mask of the row's language, looked up after toldEnd has set
        // that language.
        reason.replace("{HIDDEN}", Loc::text("game.label.hiddenToken"))
            .replace("{CRASH}", Loc::text("game.status.crashReport").arg(QString()));
        QCOMPARE(told, Loc::text("game.status.crashed").arg(1) + '\n' + reason);
        // In every language, no full copy of the real token may remain.
        QVERIFY(!told.contains(kRealToken));
        // The Russian mask shows up exactly in the Russian rows that carry the real token.
        QCOMPARE(told.contains(QStringLiteral("<скрыт>")),
                 language == "ru" && secret == kRealToken);
    }

    // A Java exception is told by its own line first, then its top frames as room allows;
    // escape sequences and format characters never reach the notice.
    void exceptionsAndEscapesToldPlain_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("reason");
        const QString thrown =
            QStringLiteral("Exception in thread \"main\" "
                           "java.lang.IllegalStateException: Failed to load mod foo");
        // Four frames, tab-indented as Java prints them; the notice drops the tab.
        const QStringList frames = {"\tat net.example.Loader.load(Loader.java:42)",
                                    "\tat net.example.Loader.start(Loader.java:10)",
                                    "\tat net.example.Main.main(Main.java:5)",
                                    "\tat java.base/java.lang.Thread.run(Thread.java:833)"};
        // With the exception printed last, its own line comes first and only the top two frames
        // follow.
        QTest::newRow("an exception with its frames")
            << QStringList{"[main/INFO]: Loading 3 mods", thrown} + frames
            << thrown + "\nat net.example.Loader.load(Loader.java:42)"
                        "\nat net.example.Loader.start(Loader.java:10)";
        // The cause line takes the place of the first exception, followed by its frame and the
        // count of elided frames.
        QTest::newRow("its cause")
            << QStringList{thrown} + frames.mid(0, 2) +
                   QStringList{"Caused by: java.util.zip.ZipException: zip END header not found",
                               "\tat java.base/java.util.zip.ZipFile.open(ZipFile.java:1)",
                               "\t... 7 more"}
            << "Caused by: java.util.zip.ZipException: zip END header not found"
               "\nat java.base/java.util.zip.ZipFile.open(ZipFile.java:1)\n... 7 more";
        // A plain line after a trace does not push the trace out.
        QTest::newRow("a line after the trace")
            << QStringList{thrown} + frames.mid(0, 1) + QStringList{"Stopping!"}
            << thrown + "\nat net.example.Loader.load(Loader.java:42)";
        // Three ordinary lines well after a full trace win over it, and the last lines are told
        // instead.
        QTest::newRow("a trace long before the end")
            << QStringList{thrown} + frames + QStringList{"one", "two", "three"}
            << "one\ntwo\nthree";
        // Title sequences ended by BEL or by ESC backslash, colour codes and a character set
        // switch are all removed, and so is a lone trailing ESC.
        QTest::newRow("colours and a window title")
            << QStringList{"\x1B]0;Minecraft* 1.20.1\x07\x1B[1;31mStopping!\x1B[0m",
                           "\x1B]2;title\x1B\\done\x1B(B\x1B"}
            << "Stopping!\ndone";
        // The single-byte C1 forms of CSI, OSC and the string terminator are removed together with
        // what they enclose.
        QTest::newRow("8-bit escapes")
            << QStringList{QString::fromUtf8("\u009B31mRed\u009D0;title\u009C end")} << "Red end";
        // Bidi embeddings and isolates, the zero-width space, the byte order mark and the soft
        // hyphen vanish, while the line separator becomes a space.
        QTest::newRow("bidi and other format characters")
            << QStringList{QString::fromUtf8("mod \u202Eexe.oof\u202C loaded\u200B\uFEFF"),
                           QString::fromUtf8("\u2066a\u2069\u00ADb\u2028c")}
            << "mod exe.oof loaded\nab c";
        // The exception line is cut to 160 characters: the 28-character prefix, 131 x's and the
        // ellipsis.
        QTest::newRow("an exception cut to the bound")
            << QStringList{"java.lang.RuntimeException: " + QString(200, 'x'), frames.at(0)}
            << "java.lang.RuntimeException: " + QString(131, 'x') + QString::fromUtf8("…") +
                   "\nat net.example.Loader.load(Loader.java:42)";
    }

    void exceptionsAndEscapesToldPlain()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, reason);
        // With an empty secret nothing is masked, so only the choice of lines and the stripping
        // are tested.
        const QString told = toldEnd("en", QString(), lines);
        QCOMPARE(told, Loc::text("game.status.crashed").arg(1) + '\n' + reason);
    }
};

QTEST_MAIN(TestGameEndReport)
#include "tst_gameendreport.moc"
