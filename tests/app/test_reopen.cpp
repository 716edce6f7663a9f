#include "app/ReopenChannel.h"
#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace testsupport;

namespace {

QString freshFolder(const QString& name) {
    const QString path = testRoot() + "/" + name;
    QDir().mkpath(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace

class TestReopen : public QObject {
    Q_OBJECT
private slots:
    // What the running instance does with what arrives on its socket.
    void onlyTheFixedMessageIsTaken_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("taken");
        QTest::newRow("the message") << ReopenChannel::message() << true;
        QTest::newRow("other text") << QByteArray("MARLUNE-REOPEN 2\n") << false;
        QTest::newRow("too long") << ReopenChannel::message() + "trailing bytes" << false;
        QTest::newRow("silent: closed after the time bound") << QByteArray() << false;
    }
    void onlyTheFixedMessageIsTaken() {
        QFETCH(QByteArray, sent);
        QFETCH(bool, taken);
        ReopenChannel channel(freshFolder(QTest::currentDataTag()));
        QCOMPARE(channel.claim(), ReopenChannel::Role::Primary);
        QVERIFY((modeOf(channel.socketPath()) & 077) == 0);
        QSignalSpy reopened(&channel, &ReopenChannel::reopenRequested);

        QLocalSocket client;
        QByteArray answer;
        connect(&client, &QLocalSocket::readyRead, &client, [&] { answer += client.readAll(); });
        client.connectToServer(channel.socketPath());
        QTRY_COMPARE(client.state(), QLocalSocket::ConnectedState);
        if (!sent.isEmpty())
            client.write(sent);
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState,
                                  ReopenChannel::kReadTimeoutMs + 2000);
        QCOMPARE(reopened.size(), taken ? 1 : 0);
        QCOMPARE(answer, taken ? QByteArray("OK\n") : QByteArray());
        QTRY_COMPARE(channel.openConnections(),
                     0); // every connection is let go, so later ones are not refused
    }

    // A later start that gets no answer in time reports it instead of starting a second app.
    void unansweredHandOverIsReported() {
        const QString folder = freshFolder("busy");
        ReopenChannel first(folder);
        QCOMPARE(first.claim(), ReopenChannel::Role::Primary);
        ReopenChannel second(folder); // same thread: the first cannot answer while the second waits
        QCOMPARE(second.claim(300), ReopenChannel::Role::Unreachable);
        QVERIFY(!second.errorString().isEmpty());
    }

    // An instance that crashed left its lock and socket behind; the next start takes over.
    void leftoversOfAGoneInstance() {
        const QString folder = freshFolder("gone");
        writeAll(folder + "/marlune.lock", "999999\nmarlune\n\n");
        writeAll(folder + "/marlune.socket", "stale");
        ReopenChannel channel(folder);
        QCOMPARE(channel.claim(), ReopenChannel::Role::Primary);
    }

    // The two command-line modes answer and end without starting the app (no status item, no reopen socket).
    // The capability check prints its report. The model preparation prints its outcome line; with the shipped
    // model table it ends with status 1.
    void commandLineModesStartNothing_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("preparing");
        QTest::newRow("capability check") << QStringList{"--capability-check"} << false;
        QTest::newRow("both: preparing wins")
            << QStringList{"--capability-check", "--prepare-voice-models"} << true;
    }
    void commandLineModesStartNothing() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, preparing);
        QProcess app;
        app.start(testpaths::binDir(u"/marlune"), arguments);
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitCode(), preparing ? 1 : 0);
        const QByteArray out = app.readAllStandardOutput();
        if (preparing) {
            QCOMPARE(out.count('\n'), 1);
            QVERIFY(out.endsWith('\n') && !out.contains("physicalKeyboardState"));
        } else {
            const QJsonObject report = QJsonDocument::fromJson(out).object();
            QVERIFY2(report.contains("accessibilityGranted") && report.contains("physicalKeyboardState") &&
                         report.contains("codexIsForeground"),
                     out.constData());
        }
        QVERIFY(!QFile::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/marlune.socket"));
    }

    // The real executable, started twice: the second start reaches the first and exits 0.
    void secondStartHandsOver() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_LOGGING_RULES", "app.marlune.desktop.info=true");
        const QString socket = env.value("XDG_RUNTIME_DIR") + "/marlune.socket";
        QVERIFY(!env.value("XDG_RUNTIME_DIR").isEmpty());
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(testpaths::binDir(u"/marlune"), {});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 20000);

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(testpaths::binDir(u"/marlune"), {});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QByteArray log;
        QTRY_VERIFY((log += first.readAllStandardError()).contains("Reopen requested by a later start"));
        QCOMPARE(first.state(), QProcess::Running);

        first.terminate();
        QVERIFY(first.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(TestReopen)
#include "test_reopen.moc"
