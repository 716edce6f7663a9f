// The voice controller over a real voice store in a temporary folder, real fake-speech-engine processes and
// fakes for the microphone, the other application's field and the keys.
#include "DictationFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

// Takes dictations through their phases (preparing, recording, transcribing, result) and checks
// the phase, the message, the text, the history entry and what reached the destination. A test
// that needs a controller builds its own DictationWorld, which holds the controller, store,
// drafts, settings, clock and fakes, so nothing carries over between tests or rows. The usual
// order is to set the fakes and the engine's scenario, record, then finish, cancel, stop or
// interrupt, and compare. Effects that need the event loop are awaited with QTRY_ macros or
// qWaitFor; a plain compare right after a call demands that the effect is there at once. The types
// declared here travel in data columns, which Qt Test can carry only for known meta-types.
Q_DECLARE_METATYPE(std::function<void(DictationWorld&)>)
Q_DECLARE_METATYPE(std::optional<VoiceInputRoute>)

namespace {

using Setup = std::function<void(DictationWorld&)>;

// One sample value repeated n times: 0 gives silence, 32767 is the largest qint16 and so gives
// full level.
QList<qint16> constant(qsizetype n, qint16 value) {
    return QList<qint16>(n, value);
}

// Takes a snapshot of the thread's draft with the insertion point at its end, so "before " becomes
// "before dictated". A thread without a draft gives an empty text and location 0. Since the
// snapshot is not updated, a later edit of the draft makes the two differ, which is what the
// edited-meanwhile row relies on.
ReplyCapture replyCapture(ReplyDrafts& drafts, const QString& thread) {
    ReplyCapture capture;
    capture.draft = drafts.draft(thread);
    capture.location = capture.draft.text.size();
    return capture;
}

} // namespace

// Qt Test runs the private slots as tests and takes the rows for a slot from the slot of the same
// name ending in _data. The two names must therefore be changed together.
class TestVoiceController : public QObject {
    Q_OBJECT
private slots:
    // begin's guards, in their order; a refusal either changes nothing or ends in result with its text.
    void beginGuards_data() {
        QTest::addColumn<Setup>("setUp");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("message");
        QTest::newRow("raw mode starts") << Setup([](DictationWorld&) {}) << "recording"
                                         << "正在使用：{0}";
        // The hanging models keep the setup's begin in preparing, so the begin in the test body is
        // the second one. It has to leave both the phase and the message as they were.
        QTest::newRow("working phase: nothing at all") << Setup([](DictationWorld& w) {
            w.models.hang = true;
            w.c().begin({});
        }) << "preparing"
                                                       << "准备麦克风…";
        QTest::newRow("models not ready")
            << Setup([](DictationWorld& w) { w.models.isReady = false; }) << "result"
            << "请先在语音设置准备本地模型。";
        // A named damaged file selects a more exact message than plain "not ready". The expected
        // text keeps its {0} because the message's key is compared, not the filled-in sentence.
        QTest::newRow("a damaged model file") << Setup([](DictationWorld& w) {
            w.models.isReady = false;
            w.models.damaged = QStringLiteral("encoder.onnx");
        }) << "result"
                                              << "模型文件 {0} 已损坏，请在语音设置重新准备本地模型。";
        QTest::newRow("polish without a login") << Setup([](DictationWorld& w) {
            Setting::voiceMode.set(QStringLiteral("polish"), *w.relay.defaults);
        }) << "result"
                                                << "整理文字需要登录 Marlune；也可在设置中选择“本地转写”。";
        // The login guard refuses "polish" but lets any other stored value, such as this one, go
        // on to recording.
        QTest::newRow("an unknown mode needs no login") << Setup([](DictationWorld& w) {
            Setting::voiceMode.set(QStringLiteral("fancy"), *w.relay.defaults);
        }) << "recording"
                                                        << "正在使用：{0}";
        // The unreadable file is written before VoiceLocal is rebuilt on the folder, and the
        // controller is rebuilt last so that it works over the new store. Changing this order
        // would test the healthy store instead.
        QTest::newRow("store unavailable") << Setup([](DictationWorld& w) {
            testsupport::writeAll(w.folder + QStringLiteral("/voice.json"), "{ not json");
            w.local = std::make_unique<VoiceLocal>(w.folder, w.relay.defaults.get());
            w.controller = std::make_unique<VoiceController>(w.services(), DictationWorld::fastTiming());
        }) << "result"
                                           << "<store error>";
        // The file itself is valid JSON, so the store opens. One refused term must not cost the
        // user the dictation, hence recording is expected here and not a result.
        QTest::newRow("a stored term the hot-word rule refuses") << Setup([](DictationWorld& w) {
            testsupport::writeAll(w.folder + QStringLiteral("/voice.json"),
                                  R"({"history":[],"terms":["Good","a/b"],"rejected":[]})");
            w.local = std::make_unique<VoiceLocal>(w.folder, w.relay.defaults.get());
            w.controller = std::make_unique<VoiceController>(w.services(), DictationWorld::fastTiming());
        }) << "recording"
                                                                 << "正在使用：{0}";
        // A reset list means no answer at all from the sound server, which is a different case
        // from an empty list of devices.
        QTest::newRow("the sound server lists no devices")
            << Setup([](DictationWorld& w) { w.audio.list.reset(); }) << "result"
            << "<raw>";
        // The stored uid matches none of the fake's devices. The dictation is refused; it does not
        // fall back to another microphone unasked.
        QTest::newRow("the stored microphone is gone") << Setup([](DictationWorld& w) {
            Setting::voiceInputUID.set(QStringLiteral("usb-mic"), *w.relay.defaults);
        }) << "result"
                                                       << "<raw>";
    }
    void beginGuards() {
        QFETCH(Setup, setUp);
        QFETCH(QString, phase);
        QFETCH(QString, message);
        DictationWorld w;
        setUp(w);
        w.c().begin({});
        // The phase compare below reports a timeout with the phase reached.
        (void)QTest::qWaitFor([&] { return w.c().phase() != VoicePhase::Preparing || phase == "preparing"; },
                              10'000);
        QCOMPARE(w.c().phaseName(), phase);
        // The two marked rows stand for texts known only at run time. The store error is compared
        // in full with what the store reports, while "<raw>" checks just the translated opening,
        // made by filling {0} with nothing, and leaves the reason after it open. Other rows
        // compare the key, so the microphone's name does not matter.
        if (message == "<store error>")
            QCOMPARE(*w.c().messageText().raw, w.local->errorText());
        else if (message == "<raw>")
            QVERIFY(w.c().messageText().raw &&
                    w.c().messageText().raw->startsWith(tx("无法开始录音：{0}", "").displayString()));
        else
            QCOMPARE(w.c().messageText().key, message);
        // An entry exists only once recording was reached. Neither a refusal nor a dictation still
        // preparing may leave one behind.
        QCOMPARE(w.c().entry().has_value(), phase == "recording");
    }

    // The mode a dictation begins in: a stored "voiceMode" always wins; absent, it polishes only with a relay
    // session stored, so a new user's first dictation is not refused for a login it cannot have.
    void modeAtBegin_data() {
        QTest::addColumn<bool>("session");
        QTest::addColumn<QString>("stored"); // empty: absent
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("phase");
        QTest::newRow("no session, absent") << false << ""
                                            << "raw"
                                            << "recording";
        // The one refused row: the user chose polish explicitly, so it is not quietly turned into
        // raw when the session is missing.
        QTest::newRow("no session, polish") << false << "polish"
                                            << "polish"
                                            << "result";
        QTest::newRow("no session, raw") << false << "raw"
                                         << "raw"
                                         << "recording";
        QTest::newRow("session, absent") << true << ""
                                         << "polish"
                                         << "recording";
        QTest::newRow("session, polish") << true << "polish"
                                         << "polish"
                                         << "recording";
        QTest::newRow("session, raw") << true << "raw"
                                      << "raw"
                                      << "recording";
    }
    void modeAtBegin() {
        QFETCH(bool, session);
        QFETCH(QString, stored);
        QFETCH(QString, mode);
        QFETCH(QString, phase);
        DictationWorld w(session);
        // An empty column stands for an absent setting. It is removed and not stored as an empty
        // string, because the last check asks isSet.
        if (stored.isEmpty())
            Setting::voiceMode.remove(*w.relay.defaults);
        else
            Setting::voiceMode.set(stored, *w.relay.defaults);
        // modeSetting resolves the default before any dictation runs; mode, compared further down,
        // is what the dictation began with. They must agree even in the row where begin is
        // refused.
        QCOMPARE(w.c().modeSetting(), mode);
        w.c().begin({});
        QVERIFY(QTest::qWaitFor([&] { return w.c().phase() != VoicePhase::Preparing; }, 10'000));
        QCOMPARE(w.c().phaseName(), phase);
        QCOMPARE(w.c().mode(), mode);
        QCOMPARE(w.c().messageText().key,
                 phase == "result" ? QStringLiteral("整理文字需要登录 Marlune；也可在设置中选择“本地转写”。")
                                   : QStringLiteral("正在使用：{0}"));
        // A default written back would count as the user's choice from then on: a first dictation
        // without a session would store raw, and a later login would no longer turn polishing on.
        QVERIFY(!Setting::voiceMode.isSet(*w.relay.defaults) || !stored.isEmpty()); // nothing written for it
    }

    // A new dictation empties the shown text, so begin has to refuse while that text exists
    // nowhere else. Being in history or having been copied each suffices to let it through.
    void beginRefusedWhilePendingOrUnsaved() {
        DictationWorld w;
        w.finals({QStringLiteral("hello")});
        QVERIFY(w.dictate());
        QCOMPARE(w.c().text(), QStringLiteral("hello"));
        // The shown text matches its history entry: a new dictation may begin.
        QVERIFY(w.c().resultPreserved());
        // Shown text that is neither copied nor in history blocks the next dictation.
        QCoro::waitFor(w.local->remove({w.c().entry()->id}));
        w.c().begin({});
        QCOMPARE(w.c().phase(), VoicePhase::Result);
        QCOMPARE(w.c().messageText().key,
                 QStringLiteral("当前文字未保存在历史，请先复制妥善保留，再收起或开始下一次录音。"));
        // Copying is the way out that the message names. The history entry is still gone here, so
        // the copied mark alone lets the next recording start.
        w.c().copy(w.board);
        QVERIFY(w.c().copied());
        QVERIFY(w.record());
    }

    // The watchdog acts only for its own generation and only while that dictation still prepares.
    void watchdog() {
        // Each block builds its world with its own watchdog time, as the timing is handed over at
        // construction.
        VoiceControllerTiming timing = DictationWorld::fastTiming();
        timing.watchdogMs = 100;
        {
            DictationWorld w(false, timing);
            // Hanging models never finish preparing, so nothing but the watchdog can bring this
            // dictation to a result.
            w.models.hang = true;
            w.c().begin({});
            QTRY_COMPARE(w.c().phase(), VoicePhase::Result);
            QCOMPARE(*w.c().messageText().raw, tx("录音准备超时，请检查麦克风后重试。").displayString());
        }
        {
            // Long enough for the engine to start; both watchdogs end after recording has begun.
            timing.watchdogMs = 1500;
            DictationWorld w(false, timing);
            w.models.hang = true;
            // Started before the first begin, so the elapsed time is never less than the age of
            // either watchdog.
            QElapsedTimer since;
            since.start();
            w.c().begin({});
            // The first dictation is given up while it still prepares, long before its 1500 ms are
            // over. Its watchdog must not hit the dictation that follows.
            w.c().cancel();
            QTRY_COMPARE(w.c().phase(), VoicePhase::Idle);
            w.models.hang = false;
            QVERIFY2(w.record(), qPrintable(w.c().phaseName() + w.message())); // a new generation
            // A precondition of the check below: had recording begun only after the first watchdog
            // was due, surviving would prove nothing.
            QVERIFY(since.elapsed() < timing.watchdogMs);
            // Waits until 300 ms past the first watchdog's time. If recording began after 400 ms,
            // the wait is 1100 + 300 = 1400 ms and ends 1800 ms after the start. The second
            // watchdog is covered too as long as its begin came within the first 300 ms.
            QTest::qWait(int(timing.watchdogMs - since.elapsed()) + 300);
            QCOMPARE(w.c().phase(), VoicePhase::Recording);
        }
    }

    // A cancel whose cleanup fails keeps the pending flag, refuses begin, and is retried to idle.
    void failedCancelIsRetried() {
        DictationWorld w;
        QVERIFY(w.record());
        // The path is copied now because a cancel that succeeds clears it from the controller.
        const QString path = *w.c().audioPath();
        QTRY_VERIFY(QFile::exists(path));
        // A folder where the recording was cannot be removed as a file.
        QVERIFY(QFile::remove(path));
        // The inner folder keeps the outer one from being empty, so removing it as an empty folder
        // would fail as well.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/x")));
        // The recording stops at once, but the phase becomes result and not idle, because there is
        // still a message to show and a clean-up to repeat.
        w.c().cancel();
        QCOMPARE(w.c().phase(), VoicePhase::Result);
        QVERIFY(w.c().cancelPending());
        QCOMPARE(w.c().messageText().key, QStringLiteral("已停止录音，本地清理失败，请重试清理。"));
        // A clean-up still owed counts as busy for an update, although nothing is being recorded
        // any more.
        QVERIFY(w.c().updateBusy());
        // Begin changes the message alone. Starting here would lose track of the old file, whose
        // path is still needed for the retry.
        w.c().begin({});
        QCOMPARE(w.c().messageText().key, QStringLiteral("请先重试清理录音。"));
        QCOMPARE(w.c().phase(), VoicePhase::Result);
        // With the obstacle gone, the same cancel call serves as the retry. Success is seen in
        // everything being let go: the pending flag, the path, the entry and the busy state.
        QVERIFY(QDir(path).removeRecursively());
        w.c().cancel();
        QTRY_COMPARE(w.c().phase(), VoicePhase::Idle);
        QVERIFY(!w.c().cancelPending());
        QVERIFY(!w.c().audioPath());
        QVERIFY(!w.c().entry());
        QVERIFY(!w.c().updateBusy());
    }

    // Covers the ways a dictation ends early other than by cancel: the key released too soon, and
    // an interruption from outside with its own message.
    void endHoldAndInterrupt() {
        DictationWorld w;
        w.models.hang = true;
        w.c().begin({});
        w.c().endHold(); // while preparing: cancels
        QTRY_COMPARE(w.c().phase(), VoicePhase::Idle);
        w.models.hang = false;
        QVERIFY(w.record());
        const QString path = *w.c().audioPath();
        // The null id cannot be that of the running dictation. Without the comparison of ids, a
        // late answer for an earlier dictation would appear as the text of this one.
        w.c().transcribed(QStringLiteral("partial words"), QUuid()); // another generation: dropped
        QVERIFY(w.c().text().isEmpty());
        // An interruption takes effect within the call: the given text is shown as it is, and the
        // audio file is already gone when the call returns.
        w.c().interrupt(QStringLiteral("stopped here"));
        QCOMPARE(w.c().phase(), VoicePhase::Result);
        QCOMPARE(*w.c().messageText().raw, QStringLiteral("stopped here"));
        QVERIFY(!QFile::exists(path));
        // Kept as a value, so the next line of the test can show that a second interruption does
        // not replace the first one's message.
        const LocalizedText before = w.c().messageText();
        w.c().interrupt(QStringLiteral("again")); // not working: nothing but the gesture
        QCOMPARE(w.c().messageText(), before);
    }

    // Slices of at most 16,000 samples, the level, partial texts saved into one entry.
    void recordingFeedsAndSaves() {
        DictationWorld w;
        // Scripts the engine: successive partial requests are answered with "你" and then "你好", and
        // the final text is "你好 HELLO".
        w.models.folder =
            w.scenario(QJsonObject{{QStringLiteral("partial"),
                                    QJsonObject{{QStringLiteral("texts"),
                                                 QJsonArray{QStringLiteral("你"), QStringLiteral("你好")}}}}},
                       {QStringLiteral("你好 HELLO")});
        QVERIFY(w.record());
        FakeAudioCapture* capture = w.audio.last;
        QVERIFY(capture);
        // One block larger than the limit, so it must be cut: 40,000 samples become 16,000 +
        // 16,000 + 8,000.
        capture->feed(constant(40'000, 0));
        QCOMPARE(w.c().level(), 0.0);
        // The level follows the newest samples: these 100 at full scale give 1.0 in spite of the
        // 40,000 silent ones before them.
        capture->feed(constant(100, 32767));
        QCOMPARE(w.c().level(), 1.0);
        // Called by hand, so the test decides when a partial text is asked for. The answer still
        // comes from another process and has to be awaited.
        recordingOf(w.c()).partialTick();
        QTRY_COMPARE(w.c().text(), QStringLiteral("你"));
        QTRY_COMPARE(w.local->history().size(), 1);
        // The entry is saved while recording still runs, which is why a dictation that breaks off
        // later can keep its words.
        QCOMPARE(w.local->history().first().state, VoiceHistory::State::Recording);
        recordingOf(w.c()).partialTick();
        QTRY_COMPARE(w.c().text(), QStringLiteral("你好"));
        // The save follows the shown text with a delay, so it is awaited. The size check after it
        // proves that the entry was updated and no second one added.
        QTRY_COMPARE(w.local->history().first().raw, QStringLiteral("你好"));
        QCOMPARE(w.local->history().size(), 1);
        const QString path = *w.c().audioPath();
        w.c().finish();
        QVERIFY(w.settle());
        QCOMPARE(w.c().text(), QStringLiteral("你好 HELLO"));
        // Finishing turns the same entry from recording into a draft.
        QCOMPARE(w.local->history().first().state, VoiceHistory::State::Draft);
        QVERIFY(!QFile::exists(path)); // not kept
        QList<qsizetype> feeds;
        for (const QJsonObject& line : w.engineLog())
            if (line.contains(QStringLiteral("bytes")))
                feeds << qsizetype(line.value(QStringLiteral("bytes")).toInteger());
        // Zeros are written as "0," each: two bytes per sample, plus the command around them.
        QCOMPARE(feeds.size(), 3);
        // 16,000 zero samples make 32,000 bytes and the last 8,000 make 16,000. The margin of 100
        // leaves room for the command's own characters without hiding a wrongly sized slice.
        QVERIFY(feeds[0] > 32'000 && feeds[0] < 32'100);
        QVERIFY(feeds[1] > 32'000 && feeds[1] < 32'100);
        QVERIFY(feeds[2] > 16'000 && feeds[2] < 16'100);
    }

    // The recording ends without a result (the engine ends while listening, or the service stops): what was
    // recognised is in the history and the message says so; with nothing recognised, nothing is said to be kept.
    void lostWhileListening_data() {
        QTest::addColumn<bool>("engine"); // else the service stops
        QTest::addColumn<bool>("heard");
        QTest::addColumn<QString>("message"); // as shown
        QTest::newRow("engine, after a partial text")
            << true << true
            << tx("语音识别引擎连接中断，请重新录音；已识别的文字已存入历史。").displayString();
        QTest::newRow("engine, before any text")
            << true << false << tx("语音识别引擎连接中断，请重新录音。").displayString();
        QTest::newRow("stopped, after a partial text")
            << false << true << tx("录音中断，已有文字已保留。").displayString();
        QTest::newRow("stopped, before any text") << false << false << tx("录音中断。").displayString();
    }
    // The two columns combine freely: how the recording is lost, and whether a partial text had
    // arrived. What was heard decides about the history, and both together decide the message.
    void lostWhileListening() {
        QFETCH(bool, engine);
        QFETCH(bool, heard);
        QFETCH(QString, message);
        DictationWorld w;
        w.models.folder = w.scenario(
            QJsonObject{{QStringLiteral("partial"),
                         QJsonObject{{QStringLiteral("texts"), QJsonArray{QStringLiteral("你好")}}}}});
        QVERIFY(w.record());
        if (heard) {
            recordingOf(w.c()).partialTick();
            QTRY_COMPARE(w.c().text(), QStringLiteral("你好"));
        }
        if (engine) {
            // The engine writes its process id to its log when it starts. The loop keeps the last
            // one found, so with several starts the newest process is meant.
            qint64 pid = 0;
            for (const QJsonObject& line : w.engineLog())
                if (line.contains(QStringLiteral("started")))
                    pid = line.value(QStringLiteral("started")).toInteger();
            // Must hold before the kill: an id of 0 would signal the test's own process group, and
            // a negative one other groups.
            QVERIFY(pid > 0);
            // SIGKILL cannot be caught, so the engine has no chance to answer or to close down in
            // order.
            QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
            // The next tick after the engine is seen gone ends the recording.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    // Ticks repeatedly because the controller learns of the engine's end through
                    // the event loop, and a single tick could come too early.
                    recordingOf(w.c()).partialTick();
                    return w.c().phase() == VoicePhase::Result;
                },
                10'000));
        } else {
            // Unlike the lost engine, a stop is complete when the call returns, so the phase is
            // compared without waiting.
            w.c().stop();
            QCOMPARE(w.c().phase(), VoicePhase::Result);
        }
        QCOMPARE(w.message(), message);
        if (heard) {
            // The words survive as a draft, not as an entry stuck in the recording state. Saving
            // is asynchronous, hence the waits.
            QTRY_COMPARE(w.local->history().size(), 1);
            QCOMPARE(w.local->history().first().raw, QStringLiteral("你好"));
            QTRY_COMPARE(w.local->history().first().state, VoiceHistory::State::Draft);
        } else {
            // Without any recognised text no empty entry may appear in the history.
            QVERIFY(w.local->history().isEmpty());
        }
    }

    void recordingCapAndKeptAudio() {
        DictationWorld w;
        // Set before recording begins; it is the reason the audio file still exists at the end of
        // this test.
        Setting::voiceKeepAudio.set(true, *w.relay.defaults);
        w.finals({QStringLiteral("kept")});
        QVERIFY(w.record());
        const QString path = *w.c().audioPath();
        recordingOf(w.c()).partialTick();
        QCOMPARE(w.c().phase(), VoicePhase::Recording);
        // The limit lies at 600 on the fake clock: a tick at 599 goes on recording, and the tick
        // after one more ends it.
        w.relay.clock.advance(599);
        recordingOf(w.c()).partialTick();
        QCOMPARE(w.c().phase(), VoicePhase::Recording);
        w.relay.clock.advance(1);
        recordingOf(w.c()).partialTick();
        // Reaching the limit finishes the dictation and does not discard it: the audio is
        // transcribed as after a normal finish, and the text arrives.
        QCOMPARE(w.c().phase(), VoicePhase::Transcribing);
        QVERIFY(w.settle());
        QCOMPARE(w.c().text(), QStringLiteral("kept"));
        QVERIFY(QFile::exists(path));
        // The history holds the bare file name and not the whole path.
        QCOMPARE(w.local->history().first().audio, QFileInfo(path).fileName());
    }

    void routeChangeStopsTheRecording() {
        DictationWorld w;
        QVERIFY(w.record());
        w.audio.changeDevices(); // same device, format and a running capture: goes on
        QCOMPARE(w.c().phase(), VoicePhase::Recording);
        // An empty list is a valid answer from the sound server, saying that the microphone is
        // gone. No list at all is the case of the next test.
        w.audio.list = QList<AudioDevice>{};
        w.audio.changeDevices();
        QTRY_COMPARE(w.c().phase(), VoicePhase::Result);
        QCOMPARE(*w.c().messageText().raw, tx("麦克风“{0}”已不可用。", "Desk Mic").displayString() +
                                               tx("请在语音设置确认麦克风后重新录音。").displayString());
    }

    // The sound server going mid-recording (no list at all) is said as such, not blamed on the microphone; the
    // text recognised so far is kept, and said so right after, with no space between the Chinese sentences.
    void serverGoneStopsTheRecording() {
        DictationWorld w;
        w.models.folder = w.scenario(
            QJsonObject{{QStringLiteral("partial"),
                         QJsonObject{{QStringLiteral("texts"), QJsonArray{QStringLiteral("heard")}}}}},
            {QStringLiteral("heard")});
        QVERIFY(w.record());
        recordingOf(w.c()).partialTick();
        QTRY_COMPARE(w.c().text(), QStringLiteral("heard"));
        // No list, in contrast to an empty one: the server itself does not answer, so nothing can
        // be said about the microphone.
        w.audio.list = std::nullopt;
        w.audio.changeDevices();
        QTRY_COMPARE(w.c().phase(), VoicePhase::Result);
        const QString gone = tx("声音服务器已断开，本次录音已停止；服务器恢复后请重新录音。").displayString();
        // One message is the argument of another: the sentence about the server fills {0}, and the
        // one about the kept text follows it.
        QCOMPARE(*w.c().messageText().raw, tx("{0}已识别文字已保留。", gone).displayString());
        QCOMPARE(w.c().text(), QStringLiteral("heard"));
        // Both languages are rendered from the bundled tables whatever language the test runs in.
        // The space between the sentences belongs to the English translation, so the code that
        // joins them must not add its own.
        const L10n::Tables& tables = L10n::bundledTables();
        QCOMPARE(L10n::text(tx("{0}已识别文字已保留。", QStringLiteral("甲。")), tables, "zh-Hans"),
                 QStringLiteral("甲。已识别文字已保留。"));
        QCOMPARE(L10n::text(tx("{0}已识别文字已保留。", QStringLiteral("A.")), tables, "en"),
                 QStringLiteral("A. The recognised text was kept."));
    }

    // Every row of the delivery table, the first dictation into a thread without a stored draft included.
    void deliveryOutcomes_data() {
        QTest::addColumn<Setup>("setUp");
        QTest::addColumn<bool>("filled");
        QTest::addColumn<bool>("unconfirmed");
        QTest::addColumn<QString>("message");
        QTest::newRow("reply draft") << Setup([](DictationWorld& w) {
            w.drafts->edit(QStringLiteral("t1"), QStringLiteral("before "));
        }) << true << false << "已填入回复草稿，可继续编辑。";
        QTest::newRow("first dictation into a thread without a draft")
            << Setup([](DictationWorld&) {}) << true << false << "已填入回复草稿，可继续编辑。";
        // Starts just like the first row. The difference is the edit that the test makes between
        // recording and finishing.
        QTest::newRow("reply draft edited meanwhile") << Setup([](DictationWorld& w) {
            w.drafts->edit(QStringLiteral("t1"), QStringLiteral("before "));
        }) << false << false << "原草稿已编辑，未覆盖；语音结果保留在历史，也可复制。";
        QTest::newRow("paste confirmed")
            << Setup([](DictationWorld&) {}) << true << false << "已填入{0}，检查后手动发送。";
        // Not filled and yet unconfirmed: the paste key was sent, but the field does not show the
        // expected text.
        QTest::newRow("paste not confirmed")
            << Setup([](DictationWorld&) {}) << false << true << "{0}文字已保留，可复制或收起。";
        QTest::newRow("field changed before the key")
            << Setup([](DictationWorld&) {}) << false << false << "{0}文字已保留，可复制或收起。";
        QTest::newRow("no destination")
            << Setup([](DictationWorld&) {}) << false << false << "{0}文字已保留，可复制或收起。";
    }
    void deliveryOutcomes() {
        QFETCH(Setup, setUp);
        QFETCH(bool, filled);
        QFETCH(bool, unconfirmed);
        QFETCH(QString, message);
        // The row's name steers the test: its prefix picks the capture, and the full name picks
        // what happens during the dictation. A renamed row would silently fall into another
        // branch, so names and conditions must be changed together.
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        DictationWorld w;
        w.finals({QStringLiteral("dictated")});
        setUp(w);
        VoiceController::InputCapture capture;
        const QString thread = QStringLiteral("t1");
        if (row.startsWith("reply") || row.startsWith("first")) {
            capture.reply = replyCapture(*w.drafts, thread);
        } else if (row.startsWith("paste") || row.startsWith("field")) {
            // The caret stands at the end of "ab", so the paste is expected to give "abdictated"
            // with the caret at 2 + 8 = 10.
            w.field->text = QStringLiteral("ab");
            w.field->caret = 2;
            capture = w.c().captureInput();
            QVERIFY(capture.external);
        } else {
            // The other application has the focus but no field in it. The capture then carries a
            // failure, and dictation goes ahead all the same, ending with text to copy.
            w.accessibility.focus(DictationWorld::kPid, nullptr);
            capture = w.c().captureInput();
            QCOMPARE(capture.failure, std::optional(CodexInputError::Focus));
        }
        QVERIFY(w.record(capture));
        // Has to come after the capture: the draft now differs from the snapshot, and delivery
        // must not overwrite what the user typed.
        if (row == "reply draft edited meanwhile")
            w.drafts->edit(thread, QStringLiteral("typed meanwhile"));
        // The hook plays the other application: it fetches the clipboard, as a real paste would,
        // and then changes the field's text and caret.
        if (row == "paste confirmed")
            w.keys.onPaste = [&w] {
                w.board.fetch();
                w.field->text = QStringLiteral("abdictated");
                w.field->caret = 10;
            };
        // The clipboard is fetched, but the field ends up with a text that does not fit the paste,
        // so success cannot be claimed.
        if (row == "paste not confirmed")
            w.keys.onPaste = [&w] {
                w.board.fetch();
                w.field->text = QStringLiteral("something else");
            };
        // The field no longer holds the captured "ab" when delivery starts. That must be noticed
        // before the key is sent, which the paste count of 0 confirms below.
        if (row == "field changed before the key")
            w.field->text = QStringLiteral("abc");
        w.c().finish();
        QVERIFY(w.settle());
        QCOMPARE(w.c().text(), QStringLiteral("dictated"));
        QVERIFY2(w.c().filled() == filled, qPrintable(w.message()));
        QCOMPARE(w.c().fillUnconfirmed(), unconfirmed);
        QCOMPARE(w.c().messageText().key, message);
        // The panel goes away only when the text arrived. Otherwise it stays, since the user still
        // needs it to copy the text.
        QCOMPARE(w.c().visible(), !filled);
        if (row.startsWith("reply") || row.startsWith("first"))
            QCOMPARE(w.drafts->draft(thread).text,
                     filled ? (row == "reply draft" ? QStringLiteral("before dictated")
                                                    : QStringLiteral("dictated"))
                            : QStringLiteral("typed meanwhile"));
        if (row == "field changed before the key")
            QCOMPARE(w.keys.pastes, 0);
        // The paste may have landed after all, so no further fill is offered: it could put the
        // text into the field twice.
        if (unconfirmed) {
            QVERIFY(!w.c().canFillCurrentInput());
            QVERIFY(!w.c().canUseRawOnce());
        }
    }

    // The destination: a given capture, else this application's focused reply editor, else the reply open in
    // the island, else the other application's field.
    void destinationOrder() {
        // Every destination is available at the start, and the winning one is taken away step by
        // step, so each compare shows the next in rank.
        DictationWorld w;
        const ReplyCapture given = replyCapture(*w.drafts, QStringLiteral("given"));
        w.hooks.editor = replyCapture(*w.drafts, QStringLiteral("editor"));
        w.hooks.open = replyCapture(*w.drafts, QStringLiteral("island"));
        QCOMPARE(w.c().captureInput(given).reply->draft.id, QStringLiteral("given"));
        QCOMPARE(w.c().captureInput().reply->draft.id, QStringLiteral("editor"));
        w.hooks.editor.reset();
        QCOMPARE(w.c().captureInput().reply->draft.id, QStringLiteral("island"));
        w.hooks.open.reset();
        // With no reply left, the field of the other application is captured, and the reply part
        // stays empty.
        const VoiceController::InputCapture external = w.c().captureInput();
        QVERIFY(!external.reply);
        QVERIFY(external.external);
    }

    // A reply draft that cannot be written is not reported as filled; the store's error is shown.
    void replyDraftWriteFails() {
        DictationWorld w;
        // A folder under the name of the drafts file makes writing that file fail.
        QVERIFY(QDir().mkpath(w.folder + QStringLiteral("/task-replies.json")));
        // The controller works over the drafts object, so it is let go before that object is
        // replaced and rebuilt afterwards.
        w.controller.reset();
        w.drafts = std::make_unique<ReplyDrafts>(w.folder, QStringLiteral("task-replies.json"));
        w.controller = std::make_unique<VoiceController>(w.services(), DictationWorld::fastTiming());
        w.finals({QStringLiteral("dictated")});
        VoiceController::InputCapture capture;
        capture.reply = replyCapture(*w.drafts, QStringLiteral("t1"));
        // The dictation itself runs to its end; only the delivery fails. The text therefore stays
        // shown and can still be copied.
        QVERIFY(w.dictate(capture));
        QVERIFY(!w.c().filled());
        QVERIFY(w.c().messageText().raw);
        QVERIFY(!w.c().messageText().raw->isEmpty());
        QCOMPARE(w.c().text(), QStringLiteral("dictated"));
    }

    void routeInterruptionRule_data() {
        QTest::addColumn<std::optional<VoiceInputRoute>>("after");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("first");
        // Must stay equal to the captured route in the test function, as the other rows are copies
        // of it with one aspect changed.
        const VoiceInputRoute same{QStringLiteral("mic-1"), QStringLiteral("Desk Mic"), 44100, 2};
        // Keeps the sample rate and the channels, so this row shows that a change of device alone
        // is enough.
        VoiceInputRoute other = same;
        other.uid = QStringLiteral("mic-2");
        other.name = QStringLiteral("Headset");
        VoiceInputRoute rate = same;
        rate.sampleRate = 48000;
        VoiceInputRoute channels = same;
        channels.channels = 1;
        QTest::newRow("gone") << std::optional<VoiceInputRoute>() << true
                              << tx("麦克风“{0}”已不可用。", "Desk Mic").displayString();
        QTest::newRow("switched")
            << std::optional(other) << true
            << tx("麦克风已从“{0}”切换为“{1}”，本次录音已停止。", "Desk Mic", "Headset").displayString();
        QTest::newRow("rate")
            << std::optional(rate) << true
            << tx("麦克风“{0}”的音频格式发生变化，本次录音已停止。", "Desk Mic").displayString();
        QTest::newRow("channels")
            << std::optional(channels) << true
            << tx("麦克风“{0}”的音频格式发生变化，本次录音已停止。", "Desk Mic").displayString();
        // The route is unchanged but the capture no longer runs, which ends the recording just as
        // a changed route does.
        QTest::newRow("stopped") << std::optional(same) << false
                                 << tx("麦克风“{0}”的音频采集已停止。", "Desk Mic").displayString();
        QTest::newRow("unchanged") << std::optional(same) << true << QString();
    }
    // Tests the rule on plain values, without a controller. The data rows hold just the first
    // sentence; the advice that follows is the same for every interruption and is added here.
    void routeInterruptionRule() {
        QFETCH(std::optional<VoiceInputRoute>, after);
        QFETCH(bool, running);
        QFETCH(QString, first);
        const VoiceInputRoute captured{QStringLiteral("mic-1"), QStringLiteral("Desk Mic"), 44100, 2};
        const std::optional<QString> message = captured.interruption(after, running);
        // An empty expected text means no interruption at all: the result must be absent, not an
        // empty message.
        if (first.isEmpty()) {
            QVERIFY(!message);
            return;
        }
        QCOMPARE(*message, first + tx("请在语音设置确认麦克风后重新录音。").displayString());
    }

    void phaseNames() {
        // Turning each phase into its name and back must give the same phase, so a name shared by
        // two phases would be found here.
        for (VoicePhase phase : {VoicePhase::Idle, VoicePhase::Preparing, VoicePhase::Recording,
                                 VoicePhase::Transcribing, VoicePhase::Organizing, VoicePhase::Result})
            QCOMPARE(voicePhaseFromName(voicePhaseName(phase)), std::optional(phase));
        QCOMPARE(voicePhaseName(VoicePhase::Organizing), QStringLiteral("organizing"));
        // Names match exactly: another case, a space at either end or a trailing newline is
        // refused and not tidied up.
        for (const char* name : {"Idle", "", " idle", "idle ", "result\n", "unknown"})
            QVERIFY2(!voicePhaseFromName(QString::fromLatin1(name)), name);
    }

    // Every new text clears the copied mark: a partial, the final text, the panel's edit, a new dictation.
    void newTextClearsCopied() {
        DictationWorld w;
        w.models.folder = w.scenario(
            QJsonObject{{QStringLiteral("partial"),
                         QJsonObject{{QStringLiteral("texts"),
                                      QJsonArray{QStringLiteral("one"), QStringLiteral("one two")}}}}},
            {QStringLiteral("one two three")});
        QVERIFY(w.record());
        // Copies, checks that the mark is set, makes the change and checks that the mark is gone.
        // A failing check inside normally leaves just the lambda: the test is marked as failed but
        // runs on.
        const auto copyThen = [&w](const std::function<void()>& change) {
            w.c().copy(w.board);
            QVERIFY(w.c().copied());
            change();
            QVERIFY(!w.c().copied());
        };
        // The first partial text comes before any copyThen, as until then there is no text to
        // copy.
        recordingOf(w.c()).partialTick();
        QTRY_COMPARE(w.c().text(), QStringLiteral("one"));
        copyThen([&w] {
            recordingOf(w.c()).partialTick();
            QTRY_COMPARE(w.c().text(), QStringLiteral("one two"));
        });
        copyThen([&w] {
            w.c().finish();
            QVERIFY(w.settle());
            QCOMPARE(w.c().text(), QStringLiteral("one two three"));
        });
        copyThen([&w] { w.c().setText(QStringLiteral("one two three")); }); // even the same text
        copyThen([&w] { w.c().setText(QStringLiteral("edited")); });
        QCOMPARE(w.c().text(), QStringLiteral("edited"));
        // A clipboard that refuses the text must not set the mark, because the mark allows the
        // next dictation to drop the text.
        w.board.refuse = true;
        w.c().copy(w.board);
        QVERIFY(!w.c().copied());
        w.board.refuse = false;
        // The copy also opens the way for this new recording, which begins with an empty text.
        copyThen([&w] { QVERIFY(w.record()); });
        QVERIFY(w.c().text().isEmpty());
        w.c().cancel();
    }

    // The clean-up retry keeps the text and says how it went.
    void retryAudioCleanup() {
        DictationWorld w;
        w.finals({QStringLiteral("kept text")});
        QVERIFY(w.record());
        const QString path = *w.c().audioPath();
        QTRY_VERIFY(QFile::exists(path));
        // A folder where the recording was cannot be removed as a file.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path + QStringLiteral("/x")));
        // Finishing still delivers the text although the audio file cannot be removed. The failure
        // shows only in the pending flag.
        w.c().finish();
        QVERIFY(w.settle());
        QVERIFY(w.c().audioCleanupPending());
        // The obstacle is still there, so the retry fails, keeps the flag and says that the text
        // is unaffected.
        w.c().retryAudioCleanup();
        QCOMPARE(w.c().messageText(), tx("录音清理失败，请重试清理；当前文字仍可复制。"));
        QVERIFY(w.c().audioCleanupPending());
        QVERIFY(QDir(path).removeRecursively());
        // Now the removal works: the flag and the path are cleared, while the text stays as it
        // was.
        w.c().retryAudioCleanup();
        QCOMPARE(w.c().messageText(), tx("录音已清理；文字仍保留。"));
        QVERIFY(!w.c().audioCleanupPending());
        QVERIFY(!w.c().audioPath());
        QCOMPARE(w.c().text(), QStringLiteral("kept text"));
    }

    // The voice service's start touches no accessibility where no accessibility bus runs (that would start one,
    // and dconf, in a session that may never dictate); a dictation into the app's own reply draft neither. The
    // first that looks for another application's field switches the desktop's accessibility on, which starts
    // the bus, and finds no field until then (nothing may start the bus before the switch does); from then on
    // the focus is followed, and the service's stop switches both off. Where the bus runs, the start follows
    // the focus (a grab at the first dictation finds the field last focused) and switches nothing.
    void accessibilityOnlyOnceAnotherFieldIsSought() {
        {
            // The default world has an accessibility bus running, so the start alone begins to
            // follow the focus.
            DictationWorld w;
            w.c().start();
            QVERIFY(w.accessibility.watchingFocus);
            QCOMPARE(w.accessibility.exposedSets, 0);
        }
        DictationWorld w;
        // From here on the bus does not run until something starts it.
        w.accessibility.onDemand = true;
        w.c().start();
        w.finals({QStringLiteral("dictated")});
        // The given reply settles the destination at once, so the search never gets as far as
        // another application's field.
        QVERIFY(w.dictate(w.c().captureInput(replyCapture(*w.drafts, QStringLiteral("t1")))));
        QCOMPARE(w.accessibility.busUses, 0);
        QVERIFY(!w.accessibility.watchingFocus);
        QCOMPARE(w.accessibility.exposedSets, 0);

        // Starts at -1 so that the 0 expected below proves two things: the switch was made, and no
        // text was read before it.
        int readsBeforeTheSwitch = -1;
        w.accessibility.onSetExposed = [&w, &readsBeforeTheSwitch](bool) {
            readsBeforeTheSwitch = w.accessibility.textReads;
        };
        // The first search fails, as there is no bus to ask yet. The switch follows through the
        // event loop, so it is awaited.
        VoiceController::InputCapture capture = w.c().captureInput();
        QCOMPARE(capture.failure, std::optional<CodexInputError>(CodexInputError::Focus));
        QTRY_COMPARE(w.accessibility.exposedValue, std::optional<bool>(true));
        QCOMPARE(readsBeforeTheSwitch, 0);
        QVERIFY(w.accessibility.watchingFocus);
        // The second search finds the field, and the count of 1 shows that it did not switch
        // accessibility on again.
        capture = w.c().captureInput();
        QVERIFY(capture.external);
        QCOMPARE(w.accessibility.exposedSets, 1);
        w.c().stop();
        QVERIFY(!w.accessibility.watchingFocus);
        QCOMPARE(w.accessibility.exposedValue, std::optional<bool>(false));
    }

    // The reset says what happened; it asks to let go of the shortcut only while a key is down (a restart from
    // the menu holds none).
    void resetInputAndBusy_data() {
        QTest::addColumn<bool>("keyDown");
        QTest::addColumn<QString>("message");
        QTest::newRow("no key held") << false << "语音功能已重新启动。历史、词库和快捷键设置保留。";
        QTest::newRow("a key held") << true
                                    << "语音输入已重置。历史、词库和快捷键设置保留；请松开快捷键后再试。";
    }
    void resetInputAndBusy() {
        QFETCH(bool, keyDown);
        QFETCH(QString, message);
        DictationWorld w;
        w.c().start();
        // The key goes down after the start and before the reset, so the reset finds it held.
        if (keyDown)
            w.keyboard.keys->set(105); // Right Ctrl's key code
        w.c().resetInput();
        QCOMPARE(w.c().recoveryMessageText().key, message);
        // The shortcut's own text is the same in both rows; the held key changes the recovery
        // message only.
        QCOMPARE(w.c().shortcutEventText().key, QStringLiteral("语音输入已重置；请松开快捷键后重新按下。"));
        QCOMPARE(w.keyboard.closes, 1);
        QVERIFY(!w.c().updateBusy());
        // With no dictation open there is nothing that could keep an update waiting.
        QVERIFY(w.c().preserveForUpdate());
        w.c().stop();
    }
};

// The clipboard, the field and the keys are fakes, so an application object without a GUI is
// enough, and no display is needed. Its event loop is still required by the waits and the engine
// processes.
QTEST_GUILESS_MAIN(TestVoiceController)
#include "test_voice_controller.moc"
