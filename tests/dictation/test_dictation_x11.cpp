// A whole dictation on real parts: openbox on Xvfb (the field is found from _NET_ACTIVE_WINDOW), a private session
// bus with the accessibility bus, PulseAudio whose only input is a pipe source, the speech engine on the generated
// tone model, "voiceMode" raw, and another process's Qt line edit started with accessibility on. The stand-in key
// is held through XTest, tone audio is written to the pipe, the key is released, and the final text appears in
// the other process's field, confirmed. The same with a key combination into a GTK entry: while the grabbed
// combination is held X takes the focus from the GTK window, which then reports its entry as not focused.
#include "ControllerParts.h"
#include "dictation/DictationSettings.h"
#include "dictation/ShortcutLogic.h"
#include "dictation/VoiceController.h"
#include "fakes/FakeDictationHooks.h"
#include "platform/dbus/AtspiAccessibility.h"
#include "platform/pulse/PulseAudioInput.h"
#include "platform/qt/QtPasteBoard.h"
#include "platform/x11/X11DesktopFocus.h"
#include "platform/x11/X11KeySender.h"
#include "platform/x11/X11KeyboardState.h"
#include "platform/x11/X11ShortcutKeys.h"
#include "relay/RelayFixture.h"
#include "reply/ReplyDrafts.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include "OtherApp.h"
#include "ToneDesktop.h"
#include "fakes/TestPaths.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <unistd.h>

using namespace tonedesktop;

class TestDictationX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("needs an X display");
        if (!accessibility.available())
            QSKIP("no accessibility bus on this session bus");
        if (!QFileInfo(kModelRoot + QStringLiteral("/wav/hello.wav")).exists())
            QSKIP("the test model was not generated");
        // tests/with-pulse runs PulseAudio with a pipe as its only input; clients find it by PULSE_SERVER.
        micPipe = qEnvironmentVariable("MARLUNE_TEST_MIC_PIPE");
        if (micPipe.isEmpty() || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("no test PulseAudio (run under tests/with-pulse)");
    }

    void heldKeyDictatesIntoAnotherApplication() {
        PulseAudioInput audio;
        QVERIFY(QTest::qWaitFor([&] { return audio.devices() && !audio.devices()->isEmpty(); }, 10'000));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        Process other(env);
        QString shown;
        bool ready = false;
        connect(&other.process, &QProcess::readyReadStandardOutput, this, [&] {
            while (other.process.canReadLine()) {
                const QByteArray line = other.process.readLine().trimmed();
                if (line.startsWith("text "))
                    shown = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
                else if (line.startsWith("ready "))
                    ready = true;
            }
        });
        other.process.start(testpaths::testBinDir(u"/fake-app"), {});
        other.process.write("show\n");
        QTRY_VERIFY_WITH_TIMEOUT(ready, 15'000);
        CodexInput input(accessibility, focus, board, keys, inputDefaults);
        QVERIFY(QTest::qWaitFor([&] { return input.capture().ok(); }, 15'000));

        RelayWorld relay;
        relay.makeClient();
        Setting::voiceMode.set(QStringLiteral("raw"), *relay.defaults);
        VoiceLocal local(testsupport::testRoot() + QStringLiteral("/voice"), relay.defaults.get());
        ToneModels models;
        X11ShortcutKeys shortcut;
        X11KeyboardState keyboard;
        ReplyDrafts drafts(testsupport::testRoot() + QStringLiteral("/voice"),
                           QStringLiteral("task-replies.json"));
        FakeDictationHooks hooks;
        VoiceController controller(VoiceController::Services{local, *relay.client, *relay.defaults, models,
                                                             audio, input, shortcut, keyboard, drafts, hooks,
                                                             hooks, hooks});
        controller.start();

        // Right Ctrl is watched from the start on.
        QVERIFY(pushToTalkOf(controller).following());
        QVERIFY(pressKey(XK_Control_R, true));
        QTRY_COMPARE_WITH_TIMEOUT(controller.phase(), VoicePhase::Recording, 20'000);
        QCOMPARE(controller.destinationLabelText().raw, std::optional<QString>(QStringLiteral("fake-app")));
        QVERIFY(writeTone(micPipe));
        // The partial text grows while the audio arrives.
        QTRY_VERIFY_WITH_TIMEOUT(controller.text().contains(QStringLiteral("WORLD")), 20'000);
        QVERIFY(pressKey(XK_Control_R, false));
        QTRY_VERIFY_WITH_TIMEOUT(controller.filled(), 20'000);
        QCOMPARE(controller.text(), QStringLiteral("你好 HELLO WORLD"));
        QTRY_COMPARE(shown, QStringLiteral("你好 HELLO WORLD"));
        QCOMPARE(controller.messageText().key, QStringLiteral("已填入{0}，检查后手动发送。"));
        controller.stop();
        other.process.write("quit\n");
    }

    // Ctrl+Alt+K, held (or pressed once to start and once to finish) in a GTK application's entry: the entry
    // found from the last focus it reported is the destination, and the text is filled into it once.
    void combinationDictatesIntoAGtkField_data() {
        QTest::addColumn<bool>("toggle");
        QTest::newRow("held") << false;
        QTest::newRow("pressed to start and to finish") << true;
    }
    void combinationDictatesIntoAGtkField() {
        QFETCH(bool, toggle);
        PulseAudioInput audio;
        QVERIFY(QTest::qWaitFor([&] { return audio.devices() && !audio.devices()->isEmpty(); }, 10'000));
        OtherApp other(OtherApp::kGtk);
        QVERIFY(other.show());
        CodexInput input(accessibility, focus, board, keys, inputDefaults);
        QVERIFY(QTest::qWaitFor([&] { return input.capture().ok(); }, 15'000));

        RelayWorld relay;
        relay.makeClient();
        Setting::voiceMode.set(QStringLiteral("raw"), *relay.defaults);
        Setting::voiceToggle.set(toggle, *relay.defaults);
        Setting::voiceKeysym.set(XK_k, *relay.defaults);
        Setting::voiceKeyModifiers.set((KeyModifier::Control | KeyModifier::Alt).toInt(), *relay.defaults);
        VoiceLocal local(testsupport::testRoot() + QStringLiteral("/voice-gtk"), relay.defaults.get());
        ToneModels models;
        X11ShortcutKeys shortcut;
        X11KeyboardState keyboard;
        ReplyDrafts drafts(testsupport::testRoot() + QStringLiteral("/voice-gtk"),
                           QStringLiteral("task-replies.json"));
        FakeDictationHooks hooks;
        VoiceController controller(VoiceController::Services{local, *relay.client, *relay.defaults, models,
                                                             audio, input, shortcut, keyboard, drafts, hooks,
                                                             hooks, hooks});
        controller.start();
        QCOMPARE(controller.shortcutLabel(), QStringLiteral("Ctrl+Alt+K"));

        QVERIFY(combination(true));
        QTRY_COMPARE_WITH_TIMEOUT(controller.phase(), VoicePhase::Recording, 20'000);
        QCOMPARE(controller.destinationLabelText().raw,
                 std::optional<QString>(QStringLiteral("fake-gtk-app")));
        if (toggle)
            QVERIFY(combination(false));
        QVERIFY(writeTone(micPipe));
        QTRY_VERIFY_WITH_TIMEOUT(controller.text().contains(QStringLiteral("WORLD")), 20'000);
        if (toggle)
            QVERIFY(combination(true));
        QVERIFY(combination(false));
        QTRY_VERIFY2_WITH_TIMEOUT(controller.filled(), qPrintable(controller.messageText().displayString()),
                                  20'000);
        QCOMPARE(controller.messageText().key, QStringLiteral("已填入{0}，检查后手动发送。"));
        QTRY_COMPARE(other.text(), QStringLiteral("你好 HELLO WORLD"));
        // The entry went from empty to the text in one step.
        QCOMPARE(other.texts(), QStringList{QStringLiteral("你好 HELLO WORLD")});
        controller.stop();
    }

private:
    QString micPipe;
    AtspiAccessibility accessibility;
    X11DesktopFocus focus;
    QtPasteBoard board;
    X11KeySender keys;
    // Where the text filler marks the desktop's accessibility switch it turned on.
    Defaults inputDefaults{testsupport::testRoot() + QStringLiteral("/input-defaults.json")};
};

QTEST_MAIN(TestDictationX11)
#include "test_dictation_x11.moc"
