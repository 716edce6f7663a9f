#include "platform/dbus/FileManagerReveal.h"

#include "fakes/FakeFileManager.h"
#include "fakes/FakeLaunchedWindows.h"
#include "fakes/FakeUrlOpener.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

class TestFileReveal : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
    }

    // The file manager gets the file's encoded URI and the opener nothing; with no file manager on the bus,
    // or one that never answers, the folder goes to the opener (the latter after the two-second bound).
    void revealsOrOpensTheFolder_data() {
        QTest::addColumn<int>("manager"); // 0 none, 1 answering, 2 hung
        QTest::newRow("file manager") << 1;
        QTest::newRow("no file manager") << 0;
        QTest::newRow("hung file manager") << 2;
    }
    void revealsOrOpensTheFolder() {
        QFETCH(int, manager);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("报告 #1.txt"));
        std::optional<FakeFileManager> fileManager;
        if (manager) {
            fileManager.emplace();
            QVERIFY(fileManager->isServing());
            fileManager->setAnswer(manager == 1);
        }
        FakeUrlOpener opener;
        opener.accept = true;
        FakeLaunchedWindows windows;
        FileManagerReveal reveal(opener, windows, QDBusConnection::sessionBus());
        QSignalSpy settled(&reveal, &FileManagerReveal::settled);
        reveal.reveal(path);
        QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 1, 10000);
        QCOMPARE(settled[0][0].toString(), path);
        QCOMPARE(settled[0][1].toBool(), manager == 1);
        // The window on its way is announced, its process unknown.
        QVERIFY(!windows.launches.isEmpty());
        QCOMPARE(windows.launches.first(), qint64(-1));
        if (manager) {
            QCOMPARE(fileManager->shown(),
                     QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)});
            QVERIFY(fileManager->shown()[0].contains(QLatin1String("%20%231.txt")));
        }
        const QStringList expectedOpened =
            manager == 1 ? QStringList{} : QStringList{QUrl::fromLocalFile(dir.path()).toString()};
        QCOMPARE(opener.opened, expectedOpened);
    }
};

QTEST_GUILESS_MAIN(TestFileReveal)
#include "test_file_reveal.moc"
