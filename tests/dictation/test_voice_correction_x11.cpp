// Learning from a correction on real parts: openbox on Xvfb, a private session bus with the accessibility bus,
// another process's Qt line edit started with accessibility on, the real text filler (clipboard, XTest paste,
// read-back over AT-SPI), the fake relay server polishing the transcript of the fake speech engine. The polished
// sentence lands once; the user retypes one word of it as an identifier through XTest, and once that edit has
// stood for 1.5 s the identifier is offered to the vocabulary, once.
#include "DictationFixture.h"
#include "OtherApp.h"
#include "platform/dbus/AtspiAccessibility.h"
#include "platform/qt/QtPasteBoard.h"
#include "platform/x11/X11DesktopFocus.h"
#include "platform/x11/X11KeySender.h"

#include <QApplication>
#include <QProcess>
#include <QTest>

namespace {

const QString kPolished = QStringLiteral("Please open the settings page and check the helper.");

bool xdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

} // namespace

class TestVoiceCorrectionX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("needs an X display");
        if (!accessibility.available())
            QSKIP("no accessibility bus on this session bus");
    }

    void retypedWordBecomesACandidate() {
        OtherApp other;
        QVERIFY(other.show());
        CodexInput input(accessibility, focus, board, keys, inputDefaults);
        QVERIFY(QTest::qWaitFor([&] { return input.capture().ok(); }, 15'000));

        RelayWorld relay;
        relay.signedIn();
        Setting::voiceMode.set(QStringLiteral("polish"), *relay.defaults);
        QJsonObject answer{{QStringLiteral("receipt"),
                            QJsonObject{{QStringLiteral("id"), QStringLiteral("srv-1")},
                                        {QStringLiteral("state"), QStringLiteral("ready")},
                                        {QStringLiteral("deadline"), qint64(RelayWorld::kT0) + 60}}},
                           {QStringLiteral("text"), kPolished}};
        relay.server.on("POST", "/v1/polish",
                        FakeRelayServer::Response{200, QJsonDocument(answer).toJson(QJsonDocument::Compact)});
        const QString folder = testsupport::testRoot() + QStringLiteral("/voice");
        VoiceLocal local(folder, relay.defaults.get());
        FakeModels models;
        DictationWorld::writeScenario(folder + QStringLiteral("/model"), QJsonObject(),
                                      {QStringLiteral("open settings helper")});
        models.folder = folder + QStringLiteral("/model");
        FakeAudioInput audio;
        FakeShortcutKeys shortcut;
        FakeKeyboardState keyboard;
        ReplyDrafts drafts(folder, QStringLiteral("task-replies.json"));
        FakeDictationHooks hooks;
        VoiceControllerTiming timing;
        timing.correctionMs = 100; // the settling runs on the relay world's clock
        VoiceController controller(VoiceController::Services{local, *relay.client, *relay.defaults, models,
                                                             audio, input, shortcut, keyboard, drafts, hooks,
                                                             hooks, hooks},
                                   timing);

        controller.begin(controller.captureInput());
        QTRY_COMPARE_WITH_TIMEOUT(controller.phase(), VoicePhase::Recording, 15'000);
        QCOMPARE(controller.destinationLabelText().raw, std::optional<QString>(QStringLiteral("fake-app")));
        controller.finish();
        QTRY_VERIFY_WITH_TIMEOUT(controller.filled(), 20'000);
        QCOMPARE(controller.text(), kPolished);
        QTRY_COMPARE(other.text(), kPolished);
        QVERIFY(deliveryOf(controller).watching());

        // "helper" becomes "HelperFn": the caret steps back over the period, the word goes, the identifier is
        // typed. The watch's clock stands still meanwhile, so no half-typed word can settle.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30"),
                         QStringLiteral("Left"), QStringLiteral("BackSpace"), QStringLiteral("BackSpace"),
                         QStringLiteral("BackSpace"), QStringLiteral("BackSpace"),
                         QStringLiteral("BackSpace"), QStringLiteral("BackSpace")}));
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                         QStringLiteral("HelperFn")}));
        const QString corrected = QStringLiteral("Please open the settings page and check the HelperFn.");
        QTRY_COMPARE_WITH_TIMEOUT(other.text(), corrected, 10'000);
        QVERIFY(!local.candidates().contains(QStringLiteral("HelperFn")));
        // Time passes only for the watch: it learns at the first sample 1.5 s after it saw the edit.
        QVERIFY(QTest::qWaitFor(
            [&] {
                relay.clock.advance(0.05);
                return local.candidates().contains(QStringLiteral("HelperFn"));
            },
            15'000));
        QCOMPARE(local.candidates().count(QStringLiteral("HelperFn")), 1);

        QVERIFY(!controller.canUseRawOnce());
        controller.useRawOnce();
        QVERIFY(!controller.filling());
        QCOMPARE(other.text(), corrected);
        controller.stop();
    }

private:
    AtspiAccessibility accessibility;
    X11DesktopFocus focus;
    QtPasteBoard board;
    X11KeySender keys;
    // Where the text filler marks the desktop's accessibility switch it turned on.
    Defaults inputDefaults{testsupport::testRoot() + QStringLiteral("/input-defaults.json")};
};

QTEST_MAIN(TestVoiceCorrectionX11)
#include "test_voice_correction_x11.moc"
