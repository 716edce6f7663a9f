// The readiness page's microphone and accessibility rows on real parts: a PulseAudio server of the test's own
// (none, one without any input, one with a microphone) and the run's private session bus, which has the
// accessibility bus under tests/with-atspi (test_readiness_machine_atspi) and none otherwise.

#include "dictation/DictationSettings.h"
#include "fakes/FakeCodexAppProcess.h"
#include "fakes/FakeCodexLauncher.h"
#include "fakes/FakeDictationActivity.h"
#include "fakes/FakePasteBoard.h"
#include "fakes/FakeSettingsPanes.h"
#include "fakes/FakeUrlOpener.h"
#include "fakes/PulseServer.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/CodexCliLocator.h"
#include "platform/Defaults.h"
#include "platform/PulseAudioInput.h"
#include "platform/dbus/AtspiAccessibility.h"
#include "speech/VoiceModels.h"
#include "system/ReadinessRow.h"
#include "system/ReadinessSettings.h"
#include "ui/SettingsViews.h"

#include <QCoroTask>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#ifndef MARLUNE_ACCESSIBILITY_BUS
#define MARLUNE_ACCESSIBILITY_BUS 0
#endif

namespace {

// What the page reads, real where the rows look; the rest stands in.
struct Machine {
    QString folder;
    std::unique_ptr<Defaults> defaults;
    FakeDictationActivity dictation;
    std::unique_ptr<VoiceModels> models;
    PulseAudioInput audio;
    AtspiAccessibility accessibility;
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
    }
    // Shown, with its diagnostics open, once its first reads are shown.
    std::unique_ptr<ReadinessSettings> page() {
        ReadinessServices services{*models, audio, accessibility, app, launcher, panes, paste, urls};
        services.release.home = folder;
        services.release.npm = folder + QStringLiteral("/no-npm");
        services.systemRoot = folder;
        auto made = std::make_unique<ReadinessSettings>(*defaults, services);
        made->resize(704, 1400);
        made->show();
        made->diagnostics()->headerButton()->click();
        return made;
    }
};

} // namespace

class TestReadinessMachine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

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
        QTRY_VERIFY_WITH_TIMEOUT(page->refreshes() >= 1, 15'000);
        ReadinessRow* row = page->microphoneRow();
        QVERIFY2(row->detailLabel()->text().startsWith(detail), qPrintable(row->detailLabel()->text()));
        QCOMPARE(row->ready(), std::optional<bool>(ready));
    }

    // Without the accessibility bus the row says so; with it, the row tells the applications' switch.
    void accessibilityRow() {
        PulseAt at("unix:" + QFile::encodeName(testsupport::testRoot()) + "/no-such-socket");
        Machine machine;
#if MARLUNE_ACCESSIBILITY_BUS
        // The launcher here keeps its switch off (nothing stores the desktop's setting); the bus answers.
        auto page = machine.page();
        QTRY_VERIFY_WITH_TIMEOUT(page->refreshes() >= 1, 15'000);
        QCOMPARE(page->accessibilityRow()->detailLabel()->text(),
                 QStringLiteral("辅助功能总线可用，但应用的辅助功能未开启"));
        QCOMPARE(page->accessibilityRow()->ready(), std::optional<bool>(false));
#else
        auto page = machine.page();
        QTRY_VERIFY_WITH_TIMEOUT(page->refreshes() >= 1, 15'000);
        QCOMPARE(page->accessibilityRow()->detailLabel()->text(), QStringLiteral("无法连接辅助功能总线"));
        QCOMPARE(page->accessibilityRow()->ready(), std::optional<bool>(false));
#endif
    }
};

QTEST_MAIN(TestReadinessMachine)
#include "test_readiness_machine.moc"
