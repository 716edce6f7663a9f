// The readiness page's microphone and accessibility rows on real parts: a PulseAudio server of the test's own
// (none, one without any input, one with a microphone) and the run's private session bus, which has the
// accessibility bus under tests/with-atspi (test_readiness_machine_atspi, its switch off: nothing stores the
// desktop's setting there) and none otherwise, unless a case offers one to start on demand.

#include "dictation/CodexInput.h"
#include "dictation/DictationSettings.h"
#include "fakes/FakeCodexAppProcess.h"
#include "fakes/FakeCodexLauncher.h"
#include "fakes/FakeDesktopFocus.h"
#include "fakes/FakeDictationActivity.h"
#include "fakes/FakeKeySender.h"
#include "fakes/FakeModelService.h"
#include "fakes/FakePasteBoard.h"
#include "fakes/FakeSettingsPanes.h"
#include "fakes/FakeUrlOpener.h"
#include "fakes/LogCapture.h"
#include "fakes/NamedControl.h"
#include "fakes/PulseServer.h"
#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "platform/codex/CodexCliLocator.h"
#include "platform/dbus/AtspiAccessibility.h"
#include "platform/pulse/PulseAudioInput.h"
#include "speech/VoiceModels.h"
#include "system/ReadinessRow.h"
#include "system/ReadinessSettings.h"
#include "ui/SettingsViews.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <optional>

#ifndef MARLUNE_ACCESSIBILITY_BUS
#define MARLUNE_ACCESSIBILITY_BUS 0
#endif

using testsupport::named;

namespace {

// The summary with models and microphone in place: without the bus, that the text can only be copied; with it,
// its switch off (the launcher here keeps it off), ready all the same: the first dictation turns it on.
const char* const kNoBus = "无法连接辅助功能总线：听写文字只能复制，不能填入其他应用";
const char* const kReady = "模型、麦克风与文字填入正常";

// What the page reads, real where the rows look; the rest stands in.
struct Machine {
    QString folder;
    std::unique_ptr<Defaults> defaults;
    FakeDictationActivity dictation;
    std::unique_ptr<VoiceModels> models;
    PulseAudioInput audio;
    AtspiAccessibility accessibility;
    FakeDesktopFocus focus;
    FakeKeySender keys;
    std::unique_ptr<CodexInput> input;
    FakeCodexAppProcess app;
    FakeCodexLauncher launcher;
    FakeSettingsPanes panes;
    FakePasteBoard paste;
    FakeUrlOpener urls;

    Machine() {
        static int n = 0;
        folder = testsupport::testRoot() + QStringLiteral("/machine-%1").arg(n++);
        QDir().mkpath(folder);
        defaults = std::make_unique<Defaults>(folder + QStringLiteral("/defaults.json"));
        models = std::make_unique<VoiceModels>(folder + QStringLiteral("/models"), dictation,
                                               QStringLiteral("/nonexistent/marlune-voice"));
        Setting::codexCLIPath.set(folder + QStringLiteral("/no-codex"), *defaults);
        input = std::make_unique<CodexInput>(accessibility, focus, paste, keys, *defaults);
    }
    ~Machine() { input->stop(); }
    // The model store on the model made at test time, its files in place, verified and the engine warmed.
    bool readyModels() {
        const QString root = folder + QStringLiteral("/data");
        const VoiceModelRelease release = releaseOfFolder(testModelFolder(), 2);
        testsupport::writeAll(root + QStringLiteral("/active-models.json"), release.encode());
        for (const VoiceModelFile& file : release.files) {
            const QString name = file.folder + QLatin1Char('/') + file.name;
            testsupport::writeAll(root + QStringLiteral("/model-releases/v2/") + name,
                                  testsupport::readAll(testModelFolder() + QLatin1Char('/') + name));
        }
        VoiceModelsEnvironment environment;
        environment.engineExecutable = testpaths::binDir(u"/marlune-voice");
        environment.defaults = defaults.get();
        models = std::make_unique<VoiceModels>(root, dictation, std::move(environment));
        QCoro::waitFor(models->prepare(false, false));
        return models->ready();
    }
    // Shown, with its diagnostics open, once its first reads are shown.
    std::unique_ptr<ReadinessSettings> page() {
        ReadinessServices services{*models, audio, *input, app, launcher, panes, paste, urls};
        services.release.home = folder;
        services.release.npm = folder + QStringLiteral("/no-npm");
        services.systemRoot = folder;
        auto made = std::make_unique<ReadinessSettings>(*defaults, services);
        made->resize(704, 1400);
        made->show();
        named<SettingsDisclosure>(*made, "readiness-diagnostics")->headerButton()->click();
        return made;
    }
};

// The page as drawn, for a person to look at (in the build folder).
void screenshot(QWidget* widget, const QString& name) {
    QDir().mkpath(testpaths::screenshotDir());
    widget->grab().save(testpaths::screenshotDir(u"/") + name + QStringLiteral(".png"));
}

} // namespace

class TestReadinessMachine : public QObject {
    Q_OBJECT

    // Made once the test run has its own message handler in place.
    std::optional<LogCapture> m_log;

    // The passes of local checks the pages have shown, as they log them.
    int checksShown() const { return m_log->count(QtDebugMsg, QStringLiteral("status checks shown")); }

private slots:
    void init() { m_log->clear(); }
    void initTestCase() {
        m_log.emplace(QStringLiteral("app.marlune.desktop.settings"), true);
        L10n::applyPreference(QStringLiteral("zh-Hans"));
    }

    // The microphone row names the input a dictation would record from, and says what is missing otherwise.
    void microphoneRow_data() {
        QTest::addColumn<QString>("server"); // "none", "no input", "microphone"
        QTest::addColumn<QString>("choice"); // the stored microphone; empty: the default
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("detail"); // a prefix of it
        QTest::newRow("no sound server") << "none"
                                         << "" << false << "声音服务器未运行或无法连接";
        QTest::newRow("a server without inputs") << "no input"
                                                 << "" << false << "声音服务器没有列出输入设备";
        QTest::newRow("the default microphone") << "microphone"
                                                << "" << true << "可用：Sine source";
        QTest::newRow("the chosen microphone") << "microphone"
                                               << "mic" << true << "可用：Sine source";
        QTest::newRow("a chosen microphone that is gone")
            << "microphone"
            << "usb-mic" << false << "所选麦克风不可用，请在语音设置重新选择";
    }
    void microphoneRow() {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
            QSKIP("pulseaudio is not installed (scripts/bootstrap)");
        QFETCH(QString, server);
        QFETCH(QString, choice);
        QFETCH(bool, ready);
        QFETCH(QString, detail);
        Machine machine;
        std::optional<PulseServer> running;
        QByteArray address = "unix:" + QFile::encodeName(machine.folder) + "/no-such-socket";
        if (server != QLatin1String("none")) {
            running.emplace(machine.folder + QStringLiteral("/pulse"), server == QLatin1String("microphone")
                                                                           ? PulseServer::Devices::Microphone
                                                                           : PulseServer::Devices::Sink);
            QVERIFY(running->waitUp());
            address = running->address();
        }
        PulseAt at(address);
        Setting::voiceInputUID.set(choice, *machine.defaults);
        auto page = machine.page();
        QTRY_VERIFY_WITH_TIMEOUT(checksShown() >= 1, 15'000);
        ReadinessRow* row = named<ReadinessRow>(*page, "readiness-microphone");
        QVERIFY2(row->detailLabel()->text().startsWith(detail), qPrintable(row->detailLabel()->text()));
        QCOMPARE(row->ready(), std::optional<bool>(ready));
    }

    // Dictation fills other applications through the accessibility bus: with the models and the microphone in
    // place, the summary needs attention only where filling cannot work, and says why. Without the bus it says
    // the text can only be copied, and follows the bus as it comes and goes while the page shows; with the bus
    // but the applications' switch off (the launcher here keeps it off), after the voice service started and
    // before any dictation, it is ready: the first dictation turns the switch on.
    void summaryCountsFilling() {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
            QSKIP("pulseaudio is not installed (scripts/bootstrap)");
        Machine machine;
        QVERIFY2(machine.readyModels(), qPrintable(machine.models->messageDisplay()));
        PulseServer server(machine.folder + QStringLiteral("/pulse"), PulseServer::Devices::Microphone);
        QVERIFY(server.waitUp());
        PulseAt at(server.address());
#if MARLUNE_ACCESSIBILITY_BUS
        machine.input->start(); // the voice service has started, as it has whenever the app runs
#endif
        auto page = machine.page();
        auto* voice = named<ReadinessRow>(*page, "readiness-voice");
        auto* accessibility = named<ReadinessRow>(*page, "readiness-accessibility");
        QTRY_VERIFY_WITH_TIMEOUT(checksShown() >= 1, 15'000);
        QCOMPARE(named<ReadinessRow>(*page, "readiness-microphone")->ready(), std::optional<bool>(true));
        screenshot(page.get(), QString::fromLatin1(MARLUNE_ACCESSIBILITY_BUS ? "summary-bus-switch-off"
                                                                             : "summary-no-bus"));
#if MARLUNE_ACCESSIBILITY_BUS
        QCOMPARE(voice->detailLabel()->text(), QString::fromUtf8(kReady));
        QCOMPARE(voice->ready(), std::optional<bool>(true));
        QCOMPARE(accessibility->detailLabel()->text(), QStringLiteral("应用的辅助功能将在听写时开启"));
        QCOMPARE(accessibility->ready(), std::optional<bool>(true));
#else
        QCOMPARE(voice->detailLabel()->text(), QString::fromUtf8(kNoBus));
        QCOMPARE(voice->ready(), std::optional<bool>(false));
        const QString launcherPath = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
        if (!QFileInfo(launcherPath).isExecutable())
            QSKIP("at-spi2-core is not installed (scripts/bootstrap)");
        QProcess launcher;
        launcher.start(launcherPath, {QStringLiteral("--launch-immediately")});
        QVERIFY(launcher.waitForStarted());
        const auto end = qScopeGuard([&launcher] {
            launcher.terminate();
            launcher.waitForFinished(5000);
        });
        QTRY_COMPARE_WITH_TIMEOUT(voice->detailLabel()->text(), QString::fromUtf8(kReady), 10'000);
        QCOMPARE(voice->ready(), std::optional<bool>(true));
        QCOMPARE(accessibility->detailLabel()->text(), QStringLiteral("应用的辅助功能将在听写时开启"));
        launcher.terminate();
        QVERIFY(launcher.waitForFinished(5000));
        QTRY_COMPARE_WITH_TIMEOUT(voice->detailLabel()->text(), QString::fromUtf8(kNoBus), 10'000);
#endif
    }

#if !MARLUNE_ACCESSIBILITY_BUS
    // Where the session bus would start the accessibility bus on demand and nothing runs it yet, the page says it
    // starts when the user dictates, and reading that starts nothing: the bus's service, a stub that leaves a
    // mark when started, never runs.
    void pageStartsNoBus() {
        const QString services = qEnvironmentVariable("MARLUNE_TEST_BUS_SERVICES");
        if (services.isEmpty())
            QSKIP("no private session bus (tests/with-bus)");
        const QString mark = testsupport::testRoot() + QStringLiteral("/accessibility-bus-started");
        const QString stub = testsupport::testRoot() + QStringLiteral("/accessibility-bus-stub");
        testsupport::writeAll(stub, "#!/bin/sh\ntouch '" + QFile::encodeName(mark) + "'\nexit 1\n");
        QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString service = services + QStringLiteral("/org.a11y.Bus.service");
        testsupport::writeAll(service,
                              "[D-BUS Service]\nName=org.a11y.Bus\nExec=" + QFile::encodeName(stub) + "\n");
        const auto removed = qScopeGuard([service] { QFile::remove(service); });
        Machine machine;
        // The bus reads its service folder again when it changes.
        QTRY_VERIFY_WITH_TIMEOUT(
            QCoro::waitFor(machine.accessibility.busState()) == AccessibilityBus::OnDemand, 10'000);
        auto page = machine.page();
        auto* accessibility = named<ReadinessRow>(*page, "readiness-accessibility");
        QTRY_VERIFY_WITH_TIMEOUT(checksShown() >= 1, 15'000);
        QCOMPARE(accessibility->detailLabel()->text(), QStringLiteral("辅助功能总线将在听写时启动"));
        QCOMPARE(accessibility->ready(), std::optional<bool>(true));
        named<QPushButton>(*page, "readiness-recheck")->click();
        QTRY_VERIFY_WITH_TIMEOUT(checksShown() >= 2, 15'000);
        QVERIFY(!QFileInfo::exists(mark));
        // The stub does start when something asks the bus itself.
        QVERIFY(!QCoro::waitFor(machine.accessibility.setExposed(true)));
        QTRY_VERIFY(QFileInfo::exists(mark));
    }
#endif

    // A real server stopped and started again while the page shows: the microphone row and the summary follow
    // each change by themselves, nobody asking for a read.
    void rowsFollowTheSoundServer() {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
            QSKIP("pulseaudio is not installed (scripts/bootstrap)");
        Machine machine;
        QVERIFY2(machine.readyModels(), qPrintable(machine.models->messageDisplay()));
        PulseServer server(machine.folder + QStringLiteral("/pulse"), PulseServer::Devices::Microphone);
        QVERIFY(server.waitUp());
        PulseAt at(server.address());
        auto page = machine.page();
        auto* voice = named<ReadinessRow>(*page, "readiness-voice");
        QTRY_VERIFY_WITH_TIMEOUT(checksShown() >= 1, 15'000);
        ReadinessRow* microphone = named<ReadinessRow>(*page, "readiness-microphone");
        QVERIFY2(microphone->detailLabel()->text().startsWith(QStringLiteral("可用：")),
                 qPrintable(microphone->detailLabel()->text()));
        const int shown = checksShown();

        QElapsedTimer clock;
        clock.start();
        server.stop();
        QTRY_COMPARE_WITH_TIMEOUT(microphone->detailLabel()->text(),
                                  QStringLiteral("声音服务器未运行或无法连接"), 5000);
        qInfo("the row said the server went %lld ms after it ended", qint64(clock.elapsed()));
        QCOMPARE(microphone->ready(), std::optional<bool>(false));
        QCOMPARE(voice->detailLabel()->text(), QStringLiteral("声音服务器未运行或无法连接"));
        QCOMPARE(voice->ready(), std::optional<bool>(false));

        // Every text the row shows while the server comes back, in order.
        QStringList said;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const QString now = microphone->detailLabel()->text();
            if (said.isEmpty() || said.last() != now)
                said << now;
        });
        watch.start(1);
        server.start();
        QVERIFY(server.waitUp());
        clock.restart();
        QTRY_VERIFY_WITH_TIMEOUT(microphone->ready() == std::optional<bool>(true), 5000);
        watch.stop();
        qInfo("while the server came back the row said: %s", qPrintable(said.join(QLatin1String(" | "))));
        qInfo("the row said the server is back %lld ms after its socket came", qint64(clock.elapsed()));
        QVERIFY2(microphone->detailLabel()->text().startsWith(QStringLiteral("可用：")),
                 qPrintable(microphone->detailLabel()->text()));
        // Back to what filling has here: the summary moved past the microphone again.
        QCOMPARE(voice->detailLabel()->text(),
                 QString::fromUtf8(MARLUNE_ACCESSIBILITY_BUS ? kReady : kNoBus));
        QCOMPARE(checksShown(), shown); // followed, not read again whole
        QVERIFY2(!said.contains(QStringLiteral("声音服务器没有列出输入设备")), qPrintable(said.join(" | ")));
    }

    // A server that comes back takes clients before it has set up its inputs: the row says it is checking
    // until the microphone is listed, never that the server lists no input; one that lists none once it has
    // had its moment is said to have none.
    void serverBackBeforeItsInputs_data() {
        QTest::addColumn<bool>("microphone");
        QTest::newRow("the microphone comes a moment later") << true;
        QTest::newRow("no input comes") << false;
    }
    void serverBackBeforeItsInputs() {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
            QSKIP("pulseaudio is not installed (scripts/bootstrap)");
        QFETCH(bool, microphone);
        Machine machine;
        const QString folder = machine.folder + QStringLiteral("/pulse");
        PulseServer server(folder, PulseServer::Devices::Microphone);
        QVERIFY(server.waitUp());
        PulseAt at(server.address());
        auto page = machine.page();
        QTRY_VERIFY_WITH_TIMEOUT(checksShown() >= 1, 15'000);
        ReadinessRow* row = named<ReadinessRow>(*page, "readiness-microphone");
        QCOMPARE(row->ready(), std::optional<bool>(true));
        server.stop();
        QTRY_COMPARE_WITH_TIMEOUT(row->detailLabel()->text(), QStringLiteral("声音服务器未运行或无法连接"),
                                  5000);

        QStringList said;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const QString now = row->detailLabel()->text();
            if (said.isEmpty() || said.last() != now)
                said << now;
        });
        watch.start(1);
        // Back with an output alone; the microphone is loaded once the page has found the server.
        const QByteArray script = testsupport::readAll(folder + QStringLiteral("/default.pa"));
        testsupport::writeAll(folder + QStringLiteral("/default.pa"),
                              script.left(script.indexOf("load-module module-sine-source")));
        server.start();
        QVERIFY(server.waitUp());
        QTRY_COMPARE_WITH_TIMEOUT(row->detailLabel()->text(), QStringLiteral("正在检查…"), 10'000);
        if (microphone) {
            QVERIFY(server.pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                                  QStringLiteral("source_name=mic"), QStringLiteral("rate=16000")}));
            QTRY_VERIFY_WITH_TIMEOUT(row->ready() == std::optional<bool>(true), 10'000);
            watch.stop();
            QVERIFY2(!said.contains(QStringLiteral("声音服务器没有列出输入设备")),
                     qPrintable(said.join(" | ")));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(row->detailLabel()->text(),
                                      QStringLiteral("声音服务器没有列出输入设备"), 15'000);
            QCOMPARE(row->ready(), std::optional<bool>(false));
        }
        qInfo("the row said: %s", qPrintable(said.join(QLatin1String(" | "))));
    }

    // Without the accessibility bus the row says so; with it, the row tells what the applications' switch means.
    void accessibilityRow() {
        PulseAt at("unix:" + QFile::encodeName(testsupport::testRoot()) + "/no-such-socket");
        Machine machine;
        auto page = machine.page();
        auto* accessibility = named<ReadinessRow>(*page, "readiness-accessibility");
        QTRY_VERIFY_WITH_TIMEOUT(checksShown() >= 1, 15'000);
#if MARLUNE_ACCESSIBILITY_BUS
        // The launcher here keeps its switch off (nothing stores the desktop's setting); the first dictation sets
        // it, and GTK's fields are on the bus whatever it says.
        QCOMPARE(accessibility->detailLabel()->text(), QStringLiteral("应用的辅助功能将在听写时开启"));
        QCOMPARE(accessibility->ready(), std::optional<bool>(true));
#else
        QCOMPARE(accessibility->detailLabel()->text(), QStringLiteral("无法连接辅助功能总线"));
        QCOMPARE(accessibility->ready(), std::optional<bool>(false));
#endif
    }
};

QTEST_MAIN(TestReadinessMachine)
#include "test_readiness_machine.moc"
