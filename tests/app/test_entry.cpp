#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

class TestEntry : public QObject {
    Q_OBJECT
private slots:
    // Without a display the app explains itself in one line and exits non-zero, without a Qt abort.
    void noDisplayIsOneClearLine() {
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(MARLUNE_BIN_DIR "/marlune"), {});
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QVERIFY(app.exitCode() != 0);
        const QString err = QString::fromUtf8(app.readAllStandardError()).trimmed();
        QVERIFY2(err.startsWith("marlune: no display"), qPrintable(err));
        QCOMPARE(err.count('\n'), 0);
    }

    // The session ending (SIGTERM) quits through the normal shutdown instead of killing the process.
    void terminationQuitsCleanly() {
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(MARLUNE_BIN_DIR "/marlune"), {});
        QVERIFY(app.waitForStarted(10000));
        const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/marlune.socket";
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 20000); // the handler is in place before it
        app.terminate();
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestEntry)
#include "test_entry.moc"
