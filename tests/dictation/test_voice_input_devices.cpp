// The microphones offered for dictation and the one a recording binds, on the fake audio input; and two
// recordings on a real PulseAudio server of the test's own that stops and starts again between them.
#include "DictationFixture.h"
#include "dictation/VoiceInputDevice.h"
#include "fakes/PulseServer.h"
#include "platform/pulse/PulseAudioInput.h"

#include <QStandardPaths>
#include <QTest>

// QTest::addColumn() and QFETCH() need these types known to the meta-type system, and the macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(QList<AudioDevice>)
Q_DECLARE_METATYPE(AudioInput::Started::Failure)

namespace {

AudioDevice dev(const char* id, const char* name) {
    return AudioDevice{QString::fromUtf8(id), QString::fromUtf8(name)};
}

QStringList ids(const QList<VoiceInputDevice>& devices) {
    QStringList out;
    for (const VoiceInputDevice& d : devices)
        out << d.id;
    return out;
}

// A process locale ("C" as under LANG=C.UTF-8) and an interface language.
struct LocaleScope {
    // Initialised before the constructor body runs, so it holds the default locale from before the
    // change.
    QLocale before = QLocale();
    LocaleScope(const QString& locale, const QString& language) {
        QLocale::setDefault(QLocale(locale));
        L10n::applyPreference(language);
    }
    // Runs also when a failed check returns early from the case, so the next data row does not
    // start in this row's locale.
    ~LocaleScope() {
        QLocale::setDefault(before);
        L10n::applyPreference(QStringLiteral("system"));
    }
};

} // namespace

// The early cases call VoiceInputDevice directly on a FakeAudioInput; the later ones drive the
// voice controller of a DictationWorld, the last of them with a real server behind it.
class TestVoiceInputDevices : public QObject {
    Q_OBJECT
private slots:
    void listed_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QList<AudioDevice>>("system");
        QTest::addColumn<QStringList>("expected");
        // Three of the six devices stay. By name they sort as Mic 2, Mic 10, USB 麦克风; a plain
        // character comparison would put Mic 10 first, since '1' comes before '2'.
        const QList<AudioDevice> mixed{dev("mic-10", "Mic 10"), dev("out.monitor", "Monitor of Speakers"),
                                       dev("mic-2", "Mic 2"),   dev("unnamed", ""),
                                       dev("", "No id"),        dev("usb", "USB 麦克风")};
        using Pair = std::pair<const char*, const char*>;
        // The order must not depend on the process locale: C has to give the same as zh_CN, under
        // either interface language.
        for (const auto& [locale, language] :
             {Pair{"C", "en"}, Pair{"C", "zh-Hans"}, Pair{"zh_CN", "zh-Hans"}})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2: monitors and unnamed out, numbers as numbers")
                                         .arg(QLatin1String(locale), QLatin1String(language))))
                << QString::fromLatin1(locale) << QString::fromLatin1(language) << mixed
                << QStringList{"mic-2", "mic-10", "usb"};
        // Desk sorts first. The two named Headset keep b before a; breaking the tie by id would
        // turn them round.
        QTest::newRow("equal names keep the system's order")
            << "C"
            << "en" << QList<AudioDevice>{dev("b", "Headset"), dev("a", "Headset"), dev("c", "Desk")}
            << QStringList{"c", "b", "a"};
        // An empty list is a success here; unreadableList() covers the error.
        QTest::newRow("nothing but monitors")
            << "C"
            << "en" << QList<AudioDevice>{dev("x.monitor", "Monitor")} << QStringList{};
    }
    void listed() {
        QFETCH(QString, locale);
        QFETCH(QString, language);
        QFETCH(QList<AudioDevice>, system);
        QFETCH(QStringList, expected);
        const LocaleScope scope(locale, language);
        FakeAudioInput audio;
        audio.list = system;
        const Result<QList<VoiceInputDevice>, RelayError> devices = VoiceInputDevice::available(audio);
        QVERIFY(devices);
        QCOMPARE(ids(*devices), expected);
    }

    void unreadableList() {
        FakeAudioInput audio;
        // No list at all stands for a server that could not be read, as opposed to an empty list.
        audio.list.reset();
        const Result<QList<VoiceInputDevice>, RelayError> devices = VoiceInputDevice::available(audio);
        QVERIFY(!devices);
        QCOMPARE(devices.error().description(), tx("声音服务器未运行或无法连接。").displayString());
    }

    void resolved() {
        FakeAudioInput audio;
        audio.list = QList<AudioDevice>{dev("a", "Mic A"), dev("b", "Mic B")};
        audio.defaultId = QStringLiteral("a");
        const QList<VoiceInputDevice> devices = *VoiceInputDevice::available(audio);
        // An empty choice means the system default. A named device that is missing gives nothing
        // and does not fall back to the default.
        QCOMPARE(VoiceInputDevice::resolved(audio, QString(), devices)->id, QStringLiteral("a"));
        QCOMPARE(VoiceInputDevice::resolved(audio, QStringLiteral("b"), devices)->id, QStringLiteral("b"));
        QVERIFY(!VoiceInputDevice::resolved(audio, QStringLiteral("gone"), devices)); // unplugged
        audio.defaultId.reset();
        QVERIFY(!VoiceInputDevice::resolved(audio, QString(), devices));
        audio.defaultId = QStringLiteral("x.monitor"); // a default that is not an input
        QVERIFY(!VoiceInputDevice::resolved(audio, QString(), devices));
    }

    // The recording binds the device resolved as it starts, the default included, and records only when the
    // capture runs on it.
    void binding() {
        DictationWorld w;
        w.audio.list = QList<AudioDevice>{dev("a", "Mic A"), dev("b", "Mic B")};
        // The default is the second device, so taking the first of the list would fail here.
        w.audio.defaultId = QStringLiteral("b");
        QVERIFY(w.record());
        QCOMPARE(w.audio.last->deviceId(), QStringLiteral("b"));
        w.c().cancel();
        // Cancelling may end later, through the event loop, and the next recording has to start
        // from Idle.
        QTRY_COMPARE(w.c().phase(), VoicePhase::Idle);

        // The default moved on: an empty choice follows it.
        w.audio.defaultId = QStringLiteral("a");
        QVERIFY(w.record());
        QCOMPARE(w.audio.last->deviceId(), QStringLiteral("a"));
        QCOMPARE(w.c().messageText(), tx("正在使用：{0}", "Mic A"));
        w.c().cancel();
        QTRY_COMPARE(w.c().phase(), VoicePhase::Idle);
    }

    void bindingRefused_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("runsOn");
        QTest::addColumn<int>("starts");
        QTest::addColumn<QString>("text");
        QTest::newRow("unplugged") << "gone" << QString() << 0
                                   << tx("所选麦克风不可用，请在设置重新选择。").displayString();
        // <unreadable> is no device id but a mark for bindingRefused(), which then takes the
        // device list away instead of storing a choice.
        QTest::newRow("list unreadable")
            << "<unreadable>" << QString() << 0 << tx("声音服务器未运行或无法连接。").displayString();
        // The fake runs the capture on b although a was asked for. The mismatch is visible only
        // once the capture exists, hence one start and not none.
        QTest::newRow("captured on another device")
            << "a"
            << "b" << 1 << tx("麦克风选择未确认，未开始录音。").displayString();
        // An empty choice resolves to the default b, set in bindingRefused(), so a capture on a is
        // a mismatch here as well.
        QTest::newRow("default captured on another device")
            << ""
            << "a" << 1 << tx("麦克风选择未确认，未开始录音。").displayString();
    }
    void bindingRefused() {
        QFETCH(QString, choice);
        QFETCH(QString, runsOn);
        QFETCH(int, starts);
        QFETCH(QString, text);
        DictationWorld w;
        w.audio.list = QList<AudioDevice>{dev("a", "Mic A"), dev("b", "Mic B")};
        w.audio.defaultId = QStringLiteral("b");
        if (!runsOn.isEmpty())
            w.audio.runsOn = runsOn;
        if (choice == "<unreadable>")
            w.audio.list.reset();
        else
            Setting::voiceInputUID.set(choice, *w.relay.defaults);
        w.c().begin({});
        QTRY_COMPARE(w.c().phase(), VoicePhase::Result);
        QCOMPARE(w.audio.starts, starts);
        QVERIFY(w.c().messageText().raw);
        QCOMPARE(*w.c().messageText().raw, tx("无法开始录音：{0}", text).displayString());
        QVERIFY(!w.c().audioPath());
        QVERIFY(!w.c().audioCleanupPending());
        // In the rows with no start there may be no capture object, so last can be null; where
        // there was a start, the capture has to be stopped by now.
        QVERIFY(!w.audio.last || !w.audio.last->running());
        // A refused start leaves no recording file behind, whether it failed before or after the
        // capture started.
        QCOMPARE(testsupport::listing(w.folder).filter(QStringLiteral("recording-")), QStringList());
    }

    // A capture the sound server did not give says why in the user's words, never as a system call's failure.
    void startRefusals_data() {
        using Failure = AudioInput::Started::Failure;
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("text");
        QTest::newRow("no server") << Failure::NoServer << "no sound server"
                                   << tx("声音服务器未运行或无法连接。").displayString();
        QTest::newRow("the device went") << Failure::NoDevice << "the device is gone"
                                         << tx("麦克风已不可用，请在语音设置确认麦克风。").displayString();
        QTest::newRow("not in time") << Failure::Timeout << "the device did not start in time"
                                     << tx("麦克风没有及时开始录音，请重试。").displayString();
        // The one row whose text carries the reason; the others have a sentence of their own and
        // leave the reason out.
        QTest::newRow("refused with the server's reason")
            << Failure::Refused << "Access denied"
            << tx("声音服务器拒绝了录音：{0}", "Access denied").displayString();
        QTest::newRow("stopped as it started") << Failure::Stopped << "the device stopped"
                                               << tx("麦克风刚开始录音就停止了，请重试。").displayString();
    }
    void startRefusals() {
        QFETCH(AudioInput::Started::Failure, failure);
        QFETCH(QString, reason);
        QFETCH(QString, text);
        DictationWorld w;
        w.audio.startFailure = failure;
        w.audio.startReason = reason;
        w.c().begin({});
        QTRY_COMPARE(w.c().phase(), VoicePhase::Result);
        // Tried once: a refusal is reported and not retried by itself.
        QCOMPARE(w.audio.starts, 1);
        QCOMPARE(*w.c().messageText().raw, tx("无法开始录音：{0}", text).displayString());
        QCOMPARE(testsupport::listing(w.folder).filter(QStringLiteral("recording-")), QStringList());
    }

    // "重启语音功能" drops the sound server's connection too: the next recording connects anew.
    void resetReconnects() {
        DictationWorld w;
        w.c().resetInput();
        QCOMPARE(w.audio.reconnects, 1);
    }

    // A real server: a recording captures; the server stops (the running recording ends, a new one says the
    // server is missing); it starts again and the next recording starts and captures, without a restart.
    void recordsAgainAfterTheServerRestarts() {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
            QSKIP("pulseaudio is not installed (scripts/bootstrap)");
        DictationWorld w;
        // Declared after w, so it is destroyed before the world whose folder it keeps its files
        // in.
        PulseServer server(w.folder + QStringLiteral("/pulse"), PulseServer::Devices::Microphone);
        QVERIFY(server.waitUp());
        PulseAt at(server.address());
        PulseAudioInput audio;
        // Replaces the world's controller by one on the real audio input, with the world's other
        // services kept, so w.audio takes no part in this case.
        w.controller = std::make_unique<VoiceController>(
            VoiceController::Services{*w.local, *w.relay.client, *w.relay.defaults, w.models, audio, *w.input,
                                      w.shortcut, w.keyboard, *w.drafts, w.hooks, w.hooks, w.hooks},
            DictationWorld::fastTiming());

        QVERIFY2(w.record(), qPrintable(w.message()));
        QTRY_VERIFY_WITH_TIMEOUT(w.c().level() > 0, 10'000); // the sine reached the recording
        server.stop();
        // Stopping the server has to end the recording without any call to the controller. Ten
        // seconds allow for a real process and its connection.
        QTRY_COMPARE_WITH_TIMEOUT(w.c().phase(), VoicePhase::Result, 10'000);
        // The result has to be dismissed first: the next begin() starts from Idle.
        w.c().dismissResult();
        QTRY_COMPARE(w.c().phase(), VoicePhase::Idle);

        w.c().begin({});
        QTRY_COMPARE_WITH_TIMEOUT(w.c().phase(), VoicePhase::Result, 10'000);
        // The same words as for an unreadable device list or a NoServer start on the fake; the
        // real input has to end in one of these.
        QCOMPARE(w.message(),
                 tx("无法开始录音：{0}", tx("声音服务器未运行或无法连接。").displayString()).displayString());
        w.c().dismissResult();
        QTRY_COMPARE(w.c().phase(), VoicePhase::Idle);

        // The controller and the audio input are the same objects as before the stop, so the input
        // has to connect again by itself.
        server.start();
        QVERIFY(server.waitUp());
        QVERIFY2(w.record(), qPrintable(w.message()));
        QCOMPARE(w.c().messageText(), tx("正在使用：{0}", "Sine source at 440 Hz"));
        QTRY_VERIFY_WITH_TIMEOUT(w.c().level() > 0, 10'000);
        w.c().cancel();
        QTRY_COMPARE(w.c().phase(), VoicePhase::Idle);
        w.controller.reset(); // before the input it records from
    }
};

// No case here uses widgets, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestVoiceInputDevices)
#include "test_voice_input_devices.moc"
