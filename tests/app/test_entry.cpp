#include "fakes/TestPaths.h"
#include "platform/Defaults.h"
#include "speech/VoiceSettings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <sys/stat.h>

namespace {

void writeFile(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("RIFF");
}

} // namespace

class TestEntry : public QObject {
    Q_OBJECT
private slots:
    // Without a display the app explains itself in one line and exits non-zero, without a Qt abort; an option
    // it does not know is named first (options are read before the display), Qt's own options are not.
    void noDisplayIsOneClearLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("line");
        QTest::newRow("no option") << QStringList{} << "marlune: no display";
        QTest::newRow("Qt's option") << QStringList{"--platform", "xcb"} << "marlune: no display";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << "marlune: 未知选项“--bogus”";
    }
    void noDisplayIsOneClearLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, line);
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        env.insert("LC_ALL", "zh_CN.UTF-8");
        env.insert("LANGUAGE", "zh_CN");
        app.setProcessEnvironment(env);
        app.start(testpaths::binDir(u"/marlune"), arguments);
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 2);
        const QString err = QString::fromUtf8(app.readAllStandardError()).trimmed();
        QVERIFY2(err.startsWith(line), qPrintable(err));
        QCOMPARE(err.count('\n'), 0);
    }

    // "--help" prints the options in the interface language and exits 0 at once, without a display and
    // without starting anything (no reopen socket); an argument that is no option is said so, exit status 2.
    void helpAndUnknownOptions_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("usage");
        QTest::addColumn<QString>("unknown");
        QTest::newRow("zh-Hans") << "zh_CN"
                                 << "用法：marlune [选项]"
                                 << "未知选项“--verbose”";
        QTest::newRow("en") << "en_US"
                            << "Usage: marlune [option]"
                            << "Unknown option “--verbose”";
    }
    void helpAndUnknownOptions() {
        QFETCH(QString, language);
        QFETCH(QString, usage);
        QFETCH(QString, unknown);
        const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/marlune.socket";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", language + ".UTF-8");
        env.insert("LANGUAGE", language);
        for (const QString& help : {QStringLiteral("--help"), QStringLiteral("-h")}) {
            QProcess app;
            QProcessEnvironment bare = env;
            bare.remove("DISPLAY");
            bare.remove("WAYLAND_DISPLAY");
            bare.remove("QT_QPA_PLATFORM");
            app.setProcessEnvironment(bare);
            app.start(testpaths::binDir(u"/marlune"), {help});
            QVERIFY(app.waitForFinished(20000));
            QCOMPARE(app.exitStatus(), QProcess::NormalExit);
            QCOMPARE(app.exitCode(), 0);
            const QString out = QString::fromUtf8(app.readAllStandardOutput());
            QVERIFY2(out.startsWith(usage), qPrintable(out));
            for (const char* option : {"--prepare-voice-models", "--capability-check", "-h, --help"})
                QVERIFY2(out.contains(QLatin1String(option)), qPrintable(out));
            QVERIFY(app.readAllStandardError().isEmpty());
            QVERIFY(!QFileInfo::exists(socket));
        }
        QProcess app;
        env.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(env);
        app.start(testpaths::binDir(u"/marlune"), {"--verbose"});
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitCode(), 2);
        const QString err = QString::fromUtf8(app.readAllStandardError()).trimmed();
        QVERIFY2(err.startsWith("marlune: " + unknown), qPrintable(err));
        QVERIFY(app.readAllStandardOutput().isEmpty());
        QVERIFY(!QFileInfo::exists(socket));
    }

    // "--prepare-voice-models" needs no display and may run beside the app. With the hub on a closed port of
    // 127.0.0.1 and no download service it prints the download failure of the first hub file in one line and
    // exits 1, leaving no file in the model folder; and it removes no recording, not even one that no history
    // entry names yet, as the running app's own recording is while it is made.
    void prepareVoiceModelsBesideTheApp() {
        const QString data = qEnvironmentVariable("XDG_DATA_HOME") + "/Marlune";
        QVERIFY(QDir().mkpath(data));
        {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            QVERIFY(QDir().mkpath(QFileInfo(Defaults::standardPath()).path()));
            Defaults defaults(Defaults::standardPath());
            Setting::voiceModelHub.set(QStringLiteral("https://127.0.0.1:%1").arg(closed.serverPort()),
                                       defaults);
            QVERIFY(defaults.flush());
        }
        // The app removes a leftover recording when its voice store loads: gone, it has loaded.
        const QString leftover =
            data + "/recording-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".wav";
        writeFile(leftover);
        QProcess running;
        QProcessEnvironment runningEnv = QProcessEnvironment::systemEnvironment();
        runningEnv.insert("QT_QPA_PLATFORM", "offscreen");
        running.setProcessEnvironment(runningEnv);
        running.start(testpaths::binDir(u"/marlune"), {});
        QVERIFY(running.waitForStarted(10000));
        // A failed check still ends the app the normal way, so the next tests find no instance running.
        const auto stop = qScopeGuard([&running] {
            running.terminate();
            running.waitForFinished(20000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(leftover), 20000);
        const QString recording =
            data + "/recording-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".wav";
        writeFile(recording);

        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        env.insert("LC_ALL", "zh_CN.UTF-8");
        env.insert("LANGUAGE", "zh_CN");
        app.setProcessEnvironment(env);
        app.start(testpaths::binDir(u"/marlune"), {"--prepare-voice-models"});
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(app.readAllStandardOutput()),
                 QStringLiteral("模型准备失败：网络连接失败：服务器拒绝连接。可重新准备。\n"));
        // That line alone: no log line of the developer's before it on the terminal.
        QCOMPARE(QString::fromUtf8(app.readAllStandardError()), QString());
        QDirIterator files(data + "/models", QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories);
        QVERIFY2(!files.hasNext(), qPrintable(files.hasNext() ? files.next() : QString()));
        QVERIFY(QFileInfo::exists(recording));

        running.terminate();
        QVERIFY(running.waitForFinished(20000));
        QCOMPARE(running.exitCode(), 0);
    }

    // The session ending (SIGTERM) quits through the normal shutdown instead of killing the process.
    void terminationQuitsCleanly() {
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(env);
        app.start(testpaths::binDir(u"/marlune"), {});
        QVERIFY(app.waitForStarted(10000));
        const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/marlune.socket";
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 20000); // the handler is in place before it
        app.terminate();
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    // A hang-up (a closed terminal, a logout) takes the same orderly way out: the settings written at start are
    // on disk afterwards, and the reopen socket and the lock are gone.
    void hangUpQuitsCleanly() {
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(env);
        app.start(testpaths::binDir(u"/marlune"), {});
        QVERIFY(app.waitForStarted(10000));
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(runtime + "/marlune.socket"), 20000);
        QCOMPARE(::kill(pid_t(app.processId()), SIGHUP), 0);
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(runtime + "/marlune.socket"));
        QVERIFY(!QFileInfo::exists(runtime + "/marlune.lock"));
        QFile file(qEnvironmentVariable("XDG_CONFIG_HOME") + "/Marlune/defaults.json");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("codexCompletionRemindersV1"));
    }

    // Started, its island shown by a second start and at rest, the app has loaded none of its modules, nothing
    // only they link (QtPdf, QtMultimedia, PulseAudio's client and its codecs) and no network backend: each
    // loads at its first use.
    void startsWithoutWhatLoadsOnFirstUse() {
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(env);
        app.start(testpaths::binDir(u"/marlune"), {});
        QVERIFY(app.waitForStarted(10000));
        const auto stop = qScopeGuard([&] {
            app.terminate();
            app.waitForFinished(20000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/marlune.socket"), 20000);
        // The hand-over is answered from the event loop, after the launch queued before it.
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(testpaths::binDir(u"/marlune"), {});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        QFile maps(QStringLiteral("/proc/%1/maps").arg(app.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QString mapped = QString::fromUtf8(maps.readAll());
        QVERIFY(mapped.contains("libQt6Widgets")); // the list is the app's
        for (const char* early : {"libmarlune-media", "libQt6Pdf", "libQt6Multimedia", "libpulse",
                                  "libsndfile", "/networkinformation/"})
            QVERIFY2(!mapped.contains(QLatin1String(early)), early);
    }

    // A FIFO in the settings file's place neither hangs the start nor is read: the app starts with defaults.
    void fifoAtSettingsDoesNotHang() {
        const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Marlune";
        QVERIFY(QDir().mkpath(folder));
        QFile::remove(folder + "/defaults.json");
        QCOMPARE(::mkfifo(QFile::encodeName(folder + "/defaults.json").constData(), 0600), 0);
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(env);
        app.start(testpaths::binDir(u"/marlune"), {});
        QVERIFY(app.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/marlune.socket"), 20000);
        app.terminate();
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitCode(), 0);
        QVERIFY(!QDir(folder).entryList({"defaults.json.damaged-*"}, QDir::System | QDir::Files).isEmpty());
        QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
    }
};

QTEST_GUILESS_MAIN(TestEntry)
#include "test_entry.moc"
