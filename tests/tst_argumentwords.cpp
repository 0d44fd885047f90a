#include "argumentwords.h"
#include "localization.h"
#include "temphome.h"
#include "testhelpers.h"

#include <QTest>

// The player's JVM arguments reach Java as a shell would pass them; a line whose words are
// unclear is refused with the quote that stays open.
class TestArgumentWords : public QObject {
    Q_OBJECT

    TempHome m_home;

private slots:
    void initTestCase() { QVERIFY(TestHelpers::loadEnglishCatalog()); }

    void splitAsAShellDoes_data()
    {
        QTest::addColumn<QString>("line");
        // Empty with a refusal: the line is refused.
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("double quotes")
            << "-Dprobe.title=\"My Pack\" -XX:+UseG1GC"
            << QStringList{"-Dprobe.title=My Pack", "-XX:+UseG1GC"} << QString();
        QTest::newRow("single quotes, escaped quote")
            << "'-Dgame.dir=/home/a/My Games' -Dq=\\\"x"
            << QStringList{"-Dgame.dir=/home/a/My Games", "-Dq=\"x"} << QString();
        QTest::newRow("a quote left open")
            << "-Xss2M -Dprobe.title=\"My Pack" << QStringList()
            << Loc::text("settings.error.jvmArgsOpenQuote").arg("\"").arg(22);
    }

    void splitAsAShellDoes()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, words);
        QFETCH(QString, refusal);
        QCOMPARE(ArgumentWords::split(line),
                 refusal.isEmpty() ? std::optional(words) : std::nullopt);
        QCOMPARE(ArgumentWords::refusal(line), refusal);
    }
};

QTEST_GUILESS_MAIN(TestArgumentWords)
#include "tst_argumentwords.moc"
