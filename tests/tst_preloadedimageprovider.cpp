#include "preloadedimageprovider.h"

#include <QTest>

class TestPreloadedImageProvider : public QObject {
    Q_OBJECT

private slots:
    void everyRequestGetsTheModulesImage_data();
    void everyRequestGetsTheModulesImage();
    void answersAreScaledToTheSizeAsked_data();
    void answersAreScaledToTheSizeAsked();
};

void TestPreloadedImageProvider::everyRequestGetsTheModulesImage_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("preloaded") << QStringLiteral("images/launcherBackground.png")
                               << QSize(2880, 1620);
    QTest::newRow("not preloaded") << QStringLiteral("images/Trash.svg") << QSize(16, 16);
    QTest::newRow("not in the module") << QStringLiteral("images/none.png") << QSize();
}

// Asked twice, the provider hands over its decode and then reads the file again: both
// answers are the module's image, and a missing file is a null image, not a wait.
void TestPreloadedImageProvider::everyRequestGetsTheModulesImage()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    PreloadedImageProvider provider({QStringLiteral("images/launcherBackground.png")});
    for (int request = 0; request < 2; ++request) {
        QSize reported(-2, -2);
        const QImage image = provider.requestImage(path, &reported, QSize());
        QCOMPARE(image.size(), size.isValid() ? size : QSize(0, 0));
        QCOMPARE(reported, image.size());
    }
    QCOMPARE(PreloadedImageProvider::address(path).toString(),
             QStringLiteral("image://preloaded/") + path);
}

void TestPreloadedImageProvider::answersAreScaledToTheSizeAsked_data()
{
    QTest::addColumn<QList<QSize>>("requests");
    QTest::addColumn<QList<QSize>>("answers");
    QTest::newRow("the window's size") << QList<QSize>{{1280, 720}} << QList<QSize>{{1280, 720}};
    QTest::newRow("a larger window asks again")
        << QList<QSize>{{640, 360}, {1280, 720}} << QList<QSize>{{640, 360}, {1280, 720}};
    QTest::newRow("never scaled up")
        << QList<QSize>{{3840, 2160}, {3000, 1000}} << QList<QSize>{{2880, 1620}, {2880, 1000}};
    QTest::newRow("one side only") << QList<QSize>{{1280, 0}} << QList<QSize>{{2880, 1620}};
}

// Each answer is the whole picture smooth-scaled to the size asked for, a later and
// larger one too: it is scaled from the picture decoded again, not from the answer before.
void TestPreloadedImageProvider::answersAreScaledToTheSizeAsked()
{
    QFETCH(QList<QSize>, requests);
    QFETCH(QList<QSize>, answers);
    const QString path = QStringLiteral("images/launcherBackground.png");
    const QImage picture(QStringLiteral(":/qt/qml/Hollowmere/") + path);
    PreloadedImageProvider provider({path});
    for (qsizetype i = 0; i < requests.size(); ++i) {
        QSize reported;
        const QImage image = provider.requestImage(path, &reported, requests.at(i));
        QCOMPARE(reported, picture.size());
        QCOMPARE(image.size(), answers.at(i));
        QVERIFY(image ==
                picture.scaled(answers.at(i), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
}

QTEST_GUILESS_MAIN(TestPreloadedImageProvider)
#include "tst_preloadedimageprovider.moc"
