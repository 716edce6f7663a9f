// The first dictation on a desktop whose accessibility bus nobody runs yet, as on a fresh desktop where the app
// started before any GTK application: openbox on Xvfb, a private session bus that starts the accessibility bus
// and dconf on demand (their service files are offered here) but runs neither, PulseAudio whose only input is a
// pipe source, the speech engine on the generated tone model, "voiceMode" raw.
//
// The status and voice pages, shown before the first dictation, say the bus starts when the user dictates and
// start nothing; the first GTK application starts the bus, the voice service follows the desktop's focus from
// then on, and a first dictation through a grabbed combination fills the GTK entry; the pages then say filling
// is on, nobody clicking. A run killed with the switch on leaves its mark, and the next start of the voice
// service switches the switch off again. Run alone, on a bus of its own (test_late_accessibility_x11_qt): a Qt
// application that reads the switch only as the bus appears is filled by the first dictation, which starts the
// bus with the switch on.
#include "dictation/CodexInput.h"
#include "dictation/DictationSettings.h"
#include "dictation/ShortcutLogic.h"
#include "dictation/VoiceController.h"
#include "dictation/VoiceSettingsPage.h"
#include "fakes/FakeCodexAppProcess.h"
#include "fakes/FakeCodexLauncher.h"
#include "fakes/FakeDesktopFocus.h"
#include "fakes/FakeDictationActivity.h"
#include "fakes/FakeDictationHooks.h"
#include "fakes/FakeKeySender.h"
#include "fakes/FakeModelService.h"
#include "fakes/FakePasteBoard.h"
#include "fakes/FakeSettingsPanes.h"
#include "fakes/FakeUrlOpener.h"
#include "fakes/NamedControl.h"
#include "fakes/TestPaths.h"
#include "l10n/Localization.h"
#include "platform/dbus/AtspiAccessibility.h"
#include "platform/pulse/PulseAudioInput.h"
#include "platform/qt/QtPasteBoard.h"
#include "platform/x11/X11DesktopFocus.h"
#include "platform/x11/X11KeySender.h"
#include "platform/x11/X11KeyboardState.h"
#include "platform/x11/X11ShortcutKeys.h"
#include "relay/RelayFixture.h"
#include "reply/ReplyDrafts.h"
#include "speech/VoiceModels.h"
#include "system/ReadinessRow.h"
#include "system/ReadinessSettings.h"
#include "ui/SettingsViews.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include "OtherApp.h"
#include "ToneDesktop.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <unistd.h>

using testsupport::named;

namespace {

using namespace tonedesktop;

const QString kLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
const QString kDconf = QStringLiteral("/usr/libexec/dconf-service");
const QString kMarkKey = QStringLiteral("accessibilitySwitchedOn");

// One voice service over the real backends: its own folder, defaults and text filler; defaults: where the
// filler marks the switch (the relay world's own when none).
struct VoiceService {
    RelayWorld relay;
    std::unique_ptr<VoiceLocal> local;
    ToneModels models;
    X11ShortcutKeys shortcut;
    X11KeyboardState keyboard;
    std::unique_ptr<ReplyDrafts> drafts;
    FakeDictationHooks hooks;
    std::unique_ptr<CodexInput> input;
    std::unique_ptr<VoiceController> controller;

    VoiceService(Accessibility& accessibility, DesktopFocus& focus, PasteBoard& board, KeySender& keys,
                 AudioInput& audio, Defaults* defaults = nullptr) {
        static int n = 0;
        const QString folder = testsupport::testRoot() + QStringLiteral("/voice-%1").arg(n++);
        relay.makeClient();
        Setting::voiceMode.set(QStringLiteral("raw"), *relay.defaults);
        local = std::make_unique<VoiceLocal>(folder, relay.defaults.get());
        drafts = std::make_unique<ReplyDrafts>(folder, QStringLiteral("task-replies.json"));
        input = std::make_unique<CodexInput>(accessibility, focus, board, keys,
                                             defaults ? *defaults : *relay.defaults);
        controller = std::make_unique<VoiceController>(
            VoiceController::Services{*local, *relay.client, *relay.defaults, models, audio, *input, shortcut,
                                      keyboard, *drafts, hooks, hooks, hooks});
    }
    ~VoiceService() {
        controller->stop();
        controller.reset();
    }
    VoiceController& c() { return *controller; }
};

// The status page and the voice page of one voice service, shown with their diagnostics open, in the language
// applied when they were made.
struct Pages {
    FakeCodexAppProcess app;
    FakeCodexLauncher launcher;
    FakeSettingsPanes panes;
    FakePasteBoard paste;
    FakeUrlOpener urls;
    std::unique_ptr<ReadinessSettings> readiness;
    std::unique_ptr<VoiceSettingsPage> voice;

    Pages(Defaults& defaults, VoiceService& service, VoiceModels& models, AudioInput& audio) {
        panes.openable = {};
        ReadinessServices given{models, audio, *service.input, app, launcher, panes, paste, urls};
        given.systemRoot = testsupport::testRoot();
        given.release.home = testsupport::testRoot();
        given.release.npm = testsupport::testRoot() + QStringLiteral("/no-npm");
        readiness = std::make_unique<ReadinessSettings>(defaults, given);
        readiness->resize(704, 1400);
        readiness->show();
        named<SettingsDisclosure>(*readiness, "readiness-diagnostics")->headerButton()->click();
        voice = std::make_unique<VoiceSettingsPage>(
            defaults, VoiceSettingsServices{service.c(), models, audio, *service.input, panes});
        voice->resize(704, 1400);
        voice->show();
        named<SettingsDisclosure>(*voice, "voice-diagnostics")->headerButton()->click();
    }
    QString accessibility() const {
        return named<ReadinessRow>(*readiness, "readiness-accessibility")->detailLabel()->text();
    }
    ReadinessRow* summary() const { return named<ReadinessRow>(*readiness, "readiness-voice"); }
    QString line() const { return named<QLabel>(*voice, "voice-accessibility")->text(); }
    // Once both say what is expected.
    bool say(const QString& row, const QString& voiceLine) const {
        return QTest::qWaitFor([&] { return accessibility() == row && line() == voiceLine; }, 15'000);
    }
    void screenshot(const QString& moment, const QString& language) {
        QDir().mkpath(testpaths::screenshotDir());
        for (QWidget* page : {static_cast<QWidget*>(readiness.get()), static_cast<QWidget*>(voice.get())}) {
            page->resize(page->width(), page->heightForWidth(page->width()));
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
        }
        readiness->grab().save(
            testpaths::screenshotDir(u"/status-%1-first-dictation-%2.png").arg(moment, language));
        voice->grab().save(
            testpaths::screenshotDir(u"/voice-%1-first-dictation-%2.png").arg(moment, language));
    }
};

void offer(const QString& name, const QString& program) {
    testsupport::writeAll(qEnvironmentVariable("MARLUNE_TEST_BUS_SERVICES") + QLatin1Char('/') + name +
                              QStringLiteral(".service"),
                          "[D-BUS Service]\nName=" + name.toUtf8() + "\nExec=" + QFile::encodeName(program) +
                              "\n");
}

// The child of switchRestoredAfterAKilledRun: a voice service's text filler that switches the desktop's
// accessibility on, as a dictation that looks for a field does, says "on" once it is, and waits to be killed.
int holdSwitch(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Defaults defaults(QString::fromLocal8Bit(argv[2]));
    AtspiAccessibility accessibility;
    FakeDesktopFocus focus;
    FakePasteBoard board;
    FakeKeySender keys;
    CodexInput input(accessibility, focus, board, keys, defaults);
    input.start();
    input.engage();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (input.switching())
            return;
        poll.stop();
        std::printf("%s\n", QCoro::waitFor(accessibility.exposed()) == true ? "on" : "off");
        std::fflush(stdout);
    });
    poll.start(20);
    return app.exec();
}

} // namespace

class TestLateAccessibilityX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("needs an X display");
        if (qEnvironmentVariableIsEmpty("MARLUNE_TEST_BUS_SERVICES"))
            QSKIP("no private session bus (run under tests/with-bus)");
        for (const QString& program : {kLauncher, kDconf})
            if (!QFileInfo(program).isExecutable())
                QSKIP("at-spi2-core or dconf is not installed (scripts/bootstrap)");
        if (!QFileInfo(kModelRoot + QStringLiteral("/wav/hello.wav")).exists())
            QSKIP("the test model was not generated");
        micPipe = qEnvironmentVariable("MARLUNE_TEST_MIC_PIPE");
        if (micPipe.isEmpty() || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("no test PulseAudio (run under tests/with-pulse)");
        offer(QStringLiteral("org.a11y.Bus"), kLauncher);
        offer(QStringLiteral("ca.desrt.dconf"), kDconf);
        // The bus reads its service folder again when it changes.
        QTRY_VERIFY_WITH_TIMEOUT(QCoro::waitFor(accessibility.busState()) == AccessibilityBus::OnDemand,
                                 10'000);
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QVERIFY(QTest::qWaitFor([&] { return audio.devices() && !audio.devices()->isEmpty(); }, 10'000));
        QVERIFY2(readyModels(), qPrintable(models->messageDisplay()));
    }
    void cleanupTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    // Runs first: nothing has started the accessibility bus yet.
    void lateBusThenGrabbedCombinationFillsGtk() {
        VoiceService service(accessibility, focus, board, keys, audio);
        Setting::voiceKeysym.set(XK_k, *service.relay.defaults);
        Setting::voiceKeyModifiers.set((KeyModifier::Control | KeyModifier::Alt).toInt(),
                                       *service.relay.defaults);
        service.c().start();
        QCOMPARE(service.c().shortcutLabel(), QStringLiteral("Ctrl+Alt+K"));

        // Shown before any dictation: the bus starts when the user dictates; nothing is a fault, and showing
        // the pages started nothing.
        const QString startsRow = QStringLiteral("辅助功能总线将在听写时启动");
        const QString startsLine =
            QStringLiteral("辅助功能总线将在听写时启动，Marlune 随后可读取其他应用的输入框并确认填入。");
        {
            Pages pages(*service.relay.defaults, service, *models, audio);
            QVERIFY2(pages.say(startsRow, startsLine),
                     qPrintable(pages.accessibility() + " / " + pages.line()));
            QTRY_COMPARE_WITH_TIMEOUT(pages.summary()->detailLabel()->text(),
                                      QStringLiteral("模型、麦克风与文字填入正常"), 15'000);
            QCOMPARE(pages.summary()->ready(), std::optional<bool>(true));
            pages.screenshot(QStringLiteral("before"), QStringLiteral("zh"));
        }
        L10n::applyPreference(QStringLiteral("en"));
        {
            Pages pages(*service.relay.defaults, service, *models, audio);
            QVERIFY(pages.say(
                QStringLiteral("The accessibility bus starts when you dictate"),
                QStringLiteral("The accessibility bus starts when you dictate; Marlune can then read "
                               "other applications' fields and confirm what it fills in.")));
            QTRY_COMPARE_WITH_TIMEOUT(pages.summary()->ready(), std::optional<bool>(true), 15'000);
            pages.screenshot(QStringLiteral("before"), QStringLiteral("en"));
        }
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QCOMPARE(QCoro::waitFor(accessibility.busState()), AccessibilityBus::OnDemand);

        // The first GTK application starts the bus; the pages shown meanwhile follow it.
        Pages pages(*service.relay.defaults, service, *models, audio);
        QVERIFY(pages.say(startsRow, startsLine));
        OtherApp other(OtherApp::kGtk);
        QVERIFY2(
            pages.say(QStringLiteral("应用的辅助功能将在听写时开启"),
                      QStringLiteral(
                          "应用的辅助功能将在听写时开启，Marlune 随后可读取其他应用的输入框并确认填入。")),
            qPrintable(pages.accessibility()));
        QVERIFY(other.show());

        // The first dictation, the combination grabbed: X takes the focus from the GTK window, which reports its
        // entry as unfocused; the entry the focus was last seen on, followed since the bus came, is filled.
        QVERIFY(combination(true));
        QTRY_COMPARE_WITH_TIMEOUT(service.c().phase(), VoicePhase::Recording, 20'000);
        QTRY_COMPARE_WITH_TIMEOUT(service.c().destinationLabelText().raw,
                                  std::optional<QString>(QStringLiteral("fake-gtk-app")), 10'000);
        QVERIFY(writeTone(micPipe));
        QTRY_VERIFY_WITH_TIMEOUT(service.c().text().contains(QStringLiteral("WORLD")), 20'000);
        QVERIFY(combination(false));
        QTRY_VERIFY2_WITH_TIMEOUT(service.c().filled(), qPrintable(service.c().messageText().displayString()),
                                  20'000);
        QTRY_COMPARE(other.text(), QStringLiteral("你好 HELLO WORLD"));

        // The pages shown all along say filling is on now (dconf stores the switch here), nobody clicking.
        QVERIFY2(pages.say(QStringLiteral("已开启，可读取并填入其他应用的输入框"),
                           QStringLiteral("辅助功能已开启：Marlune 可读取其他应用的输入框并确认填入。")),
                 qPrintable(pages.accessibility()));
        QCOMPARE(pages.summary()->detailLabel()->text(), QStringLiteral("模型、麦克风与文字填入正常"));
        pages.screenshot(QStringLiteral("after"), QStringLiteral("zh"));
        L10n::applyPreference(QStringLiteral("en"));
        {
            Pages english(*service.relay.defaults, service, *models, audio);
            QVERIFY(
                english.say(QStringLiteral("On: other applications' fields can be read and filled in"),
                            QStringLiteral("Accessibility is on: Marlune can read other applications' fields "
                                           "and confirm what it fills in.")));
            english.screenshot(QStringLiteral("after"), QStringLiteral("en"));
        }
        L10n::applyPreference(QStringLiteral("zh-Hans"));

        // The voice service's stop switches it off again, as it found it.
        service.c().stop();
        QCOMPARE(QCoro::waitFor(accessibility.exposed()), std::optional<bool>(false));
        QVERIFY(!service.relay.defaults->contains(kMarkKey));
    }

    // Runs alone, on a bus nothing started yet. A Qt application reads the desktop's switch once, as the
    // accessibility bus appears, and puts its fields on the bus only when it reads it on. The first dictation
    // starts the bus with the switch on, reads nothing before, looks again once the switch is set, and fills the
    // field the application then shows.
    void firstDictationStartsTheBusWithTheSwitchOn() {
        QCOMPARE(QCoro::waitFor(accessibility.busState()), AccessibilityBus::OnDemand);
        OtherApp other(OtherApp::kQt, false);
        QVERIFY(other.show());
        VoiceService service(accessibility, focus, board, keys, audio);
        service.c().start();
        QCOMPARE(QCoro::waitFor(accessibility.busState()), AccessibilityBus::OnDemand);

        QVERIFY(pressKey(XK_Control_R, true));
        QTRY_COMPARE_WITH_TIMEOUT(service.c().phase(), VoicePhase::Recording, 20'000);
        QTRY_COMPARE_WITH_TIMEOUT(service.c().destinationLabelText().raw,
                                  std::optional<QString>(QStringLiteral("fake-app")), 10'000);
        QCOMPARE(QCoro::waitFor(accessibility.exposed()), std::optional<bool>(true));
        QVERIFY(writeTone(micPipe));
        QTRY_VERIFY_WITH_TIMEOUT(service.c().text().contains(QStringLiteral("WORLD")), 20'000);
        QVERIFY(pressKey(XK_Control_R, false));
        QTRY_VERIFY2_WITH_TIMEOUT(service.c().filled(), qPrintable(service.c().messageText().displayString()),
                                  20'000);
        QTRY_COMPARE(other.text(), QStringLiteral("你好 HELLO WORLD"));
        service.c().stop();
        QCOMPARE(QCoro::waitFor(accessibility.exposed()), std::optional<bool>(false));
    }

    // A run killed with the desktop's switch on (it switched it on, and would have switched it off at its stop)
    // leaves it on and its mark on disk; the next start of the voice service on the same defaults switches it
    // off and forgets the mark.
    void switchRestoredAfterAKilledRun() {
        const QString file = testsupport::testRoot() + QStringLiteral("/killed-run-defaults.json");
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-switch"), file});
        QVERIFY(run.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(run.canReadLine(), 20'000);
        QCOMPARE(run.readLine().trimmed(), QByteArray("on"));
        run.kill(); // SIGKILL: nothing of it runs again
        QVERIFY(run.waitForFinished(5000));
        QCOMPARE(QCoro::waitFor(accessibility.exposed()), std::optional<bool>(true));
        QVERIFY(Defaults(file).boolValue(kMarkKey, false));

        Defaults defaults(file);
        VoiceService next(accessibility, focus, board, keys, audio, &defaults);
        next.c().start();
        QTRY_COMPARE_WITH_TIMEOUT(QCoro::waitFor(accessibility.exposed()), std::optional<bool>(false),
                                  10'000);
        QTRY_VERIFY(!defaults.contains(kMarkKey));
        QVERIFY(defaults.flush());
        QVERIFY(!Defaults(file).contains(kMarkKey));
    }

private:
    // The model store the pages show, on the model made at test time, verified and its engine warmed.
    bool readyModels() {
        const QString root = testsupport::testRoot() + QStringLiteral("/page-models");
        const VoiceModelRelease release = releaseOfFolder(testModelFolder(), 2);
        testsupport::writeAll(root + QStringLiteral("/active-models.json"), release.encode());
        for (const VoiceModelFile& file : release.files) {
            const QString name = file.folder + QLatin1Char('/') + file.name;
            testsupport::writeAll(root + QStringLiteral("/model-releases/v2/") + name,
                                  testsupport::readAll(testModelFolder() + QLatin1Char('/') + name));
        }
        modelDefaults = std::make_unique<Defaults>(root + QStringLiteral("/defaults.json"));
        VoiceModelsEnvironment environment;
        environment.engineExecutable = testpaths::binDir(u"/marlune-voice");
        environment.defaults = modelDefaults.get();
        models = std::make_unique<VoiceModels>(root, activity, std::move(environment));
        QCoro::waitFor(models->prepare(false, false));
        return models->ready();
    }

    QString micPipe;
    AtspiAccessibility accessibility;
    X11DesktopFocus focus;
    QtPasteBoard board;
    X11KeySender keys;
    PulseAudioInput audio;
    FakeDictationActivity activity;
    std::unique_ptr<Defaults> modelDefaults;
    std::unique_ptr<VoiceModels> models;
};

int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], "--hold-switch") == 0)
        return holdSwitch(argc, argv);
    QApplication app(argc, argv);
    TestLateAccessibilityX11 test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_late_accessibility_x11.moc"
