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
};

QTEST_GUILESS_MAIN(TestEntry)
#include "test_entry.moc"
