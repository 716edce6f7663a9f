// The voice panel and the recovery controls over a real controller and store (offscreen).
#include "DictationFixture.h"

#include "app/MarluneDelegate.h"
#include "app/ShellRecorder.h"
#include "dictation/VoiceLevelMeter.h"
#include "dictation/VoiceOverlayController.h"
#include "dictation/VoicePanel.h"
#include "dictation/VoiceRecoveryControls.h"
#include "dictation/VoiceTextBlock.h"
#include "fakes/FakeMotionPreference.h"
#include "fakes/NamedControl.h"
#include "fakes/TestPaths.h"
#include "platform/dbus/AtspiAccessibility.h"
#include "ui/BusyIndicator.h"
#include "ui/MarluneAppearance.h"
#include "ui/OctopusView.h"
#include "ui/TintedButton.h"

#include <QDBusConnection>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <functional>

namespace {

using Response = FakeRelayServer::Response;
using Drive = std::function<void(DictationWorld&)>;

// Builds the JSON body of a successful polish reply: a receipt in state "ready" and the polished
// text beside it. The tests queue it on the fake relay, either answered at once (polishInto) or
// held back (the "organizing" row).
QByteArray polishAnswer(const QString& text) {
    QJsonObject answer{
        {QStringLiteral("receipt"), QJsonObject{{QStringLiteral("id"), QStringLiteral("srv-1")},
                                                {QStringLiteral("state"), QStringLiteral("ready")},
                                                {QStringLiteral("deadline"), qint64(RelayWorld::kT0) + 60}}},
        {QStringLiteral("text"), text}};
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

// The recording's file replaced by a folder, which cannot be removed as a file: its cleanup fails.
void blockRecordingCleanup(DictationWorld& w) {
    // The path is dereferenced unchecked, so the caller must have a recording under way. The QTRY
    // and QVERIFY checks here return only from this helper; a caller that goes on after a failure
    // does so without the block in place.
    const QString path = *w.c().audioPath();
    // The file need not exist yet when the recording phase is reached, so its appearance is
    // awaited before it is swapped for a folder.
    QTRY_VERIFY(QFile::exists(path));
    QVERIFY(QFile::remove(path));
    // mkpath creates the folder at the recording's own path and a child "x" inside it. The child
    // matters: a folder that is not empty also resists a plain rmdir, so the cleanup keeps failing
    // until the test removes the tree.
    QVERIFY(QDir().mkpath(path + QStringLiteral("/x")));
}

// isVisibleTo answers whether the widget would show if the panel did, so most tests can check
// visibility without ever showing the panel. isVisible would be false for every child of a hidden
// panel.
bool shown(QWidget* widget, VoicePanel& panel) {
    return widget->isVisibleTo(&panel);
}

// A world signed in to the fake relay (for polishing) with the panel over it.
struct PanelWorld : DictationWorld {
    // True asks for reduced motion, under which a level meter jumps to its value (see levelBars),
    // so the panel tests need not wait for animations.
    FakeMotionPreference motion{true};
    // Receives what the panel's copy button writes. It is separate from the fixture's board, which
    // carries the text of a fill, so a test can tell the two apart.
    FakePasteBoard copies;
    // Held by pointer because readThrough has to destroy the panel and build another one in the
    // middle of a test.
    std::unique_ptr<VoicePanel> panel;

    PanelWorld() : DictationWorld(true) {
        panel =
            std::make_unique<VoicePanel>(c(), local.get(), relay.defaults.get(), &motion, nullptr, &copies);
        panel->resize(420, 260);
    }
    // The panel refers to the controller, store and defaults of the base as well as to motion and
    // copies, so it has to go before all of them.
    ~PanelWorld() { panel.reset(); }
    // The dictation reads other applications through this one from now on.
    void readThrough(Accessibility& other) {
        // Torn down from the outside in: the panel uses the controller, and the controller uses
        // the input that is replaced next. References taken earlier from p() or c() dangle after
        // this call, so callers fetch them afterwards. The other reader must outlive this world.
        panel.reset();
        controller.reset();
        input = std::make_unique<CodexInput>(other, focus, board, keys, *relay.defaults,
                                             CodexInputTiming{5, 20, 500});
        // services() is asked for again only now, after input was replaced, so that the new
        // controller is built over the new input and not the destroyed one.
        controller = std::make_unique<VoiceController>(services(), fastTiming());
        panel =
            std::make_unique<VoicePanel>(c(), local.get(), relay.defaults.get(), &motion, nullptr, &copies);
        panel->resize(420, 260);
    }
    VoicePanel& p() { return *panel; }
    // Switches the voice mode to polishing and makes the relay answer each polish request with
    // this text. It is called before the dictation whose text is to be polished.
    void polishInto(const QString& polished) {
        Setting::voiceMode.set(QStringLiteral("polish"), *relay.defaults);
        relay.server.on("POST", "/v1/polish", Response{200, polishAnswer(polished)});
    }
};

} // namespace

// Lets a std::function travel through a QVariant, which QTest needs for a data column. The macro
// specialises a template of Qt's, so it stands at global scope and not in the anonymous namespace.
Q_DECLARE_METATYPE(Drive)

class TestVoicePanel : public QObject {
    Q_OBJECT
private slots:
    // The expected titles, labels and messages below are Chinese literals, so the language is
    // fixed for the whole run. A test that switches it has to switch back before it ends.
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    // What each phase shows: the mascot's mood, the activity mark, the title's prefix, the header's buttons and
    // the result section.
    void phases_data() {
        // Each row carries its own way into a phase: drive works on a fresh world, and the other
        // columns say what the panel must show afterwards.
        QTest::addColumn<Drive>("drive");
        QTest::addColumn<VoicePhase>("phase");
        QTest::addColumn<OctopusMood>("mood");
        QTest::addColumn<QString>("mark"); // "meter", "busy" or ""
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QString>("close");
        QTest::addColumn<bool>("result");
        const QString busy = QStringLiteral("处理中 · ");
        // Nothing is driven here. The idle panel still shows the busy mark and the processing
        // prefix, but its cross is already named for closing a result rather than for cancelling a
        // recording.
        QTest::newRow("idle") << Drive([](DictationWorld&) {}) << VoicePhase::Idle << OctopusMood::Waiting
                              << "busy" << busy << false << "收起语音结果" << false;
        QTest::newRow("preparing") << Drive([](DictationWorld& w) {
            // A model check that never answers holds the controller in Preparing for as long as
            // the test looks at it.
            w.models.hang = true;
            w.c().begin({});
        }) << VoicePhase::Preparing << OctopusMood::Waiting
                                   << "busy" << busy << false << "取消录音" << false;
        // The only row with the stop button and the level meter: there is sound to show and a
        // recording to end only while recording.
        QTest::newRow("recording") << Drive([](DictationWorld& w) { QVERIFY(w.record()); })
                                   << VoicePhase::Recording << OctopusMood::Recording << "meter"
                                   << QStringLiteral("正在听 · ") << true << "取消录音" << false;
        QTest::newRow("transcribing") << Drive([](DictationWorld& w) {
            // The scenario makes the recogniser hang at "finalize", so finish() leaves the
            // controller in Transcribing instead of running on to a result.
            w.models.folder =
                w.scenario({{QStringLiteral("finalize"), QJsonObject{{QStringLiteral("hang"), true}}}});
            QVERIFY(w.record());
            w.c().finish();
        }) << VoicePhase::Transcribing << OctopusMood::Waiting
                                      << "busy" << busy << false << "取消录音" << false;
        QTest::newRow("organizing") << Drive([](DictationWorld& w) {
            Setting::voiceMode.set(QStringLiteral("polish"), *w.relay.defaults);
            // A held response keeps the polish request unanswered, which pins the phase to
            // Organizing. The test lets it go with releaseHeld once the dictation has been
            // cancelled.
            w.relay.server.on("POST", "/v1/polish", Response::held(200, polishAnswer(QStringLiteral("x"))));
            QVERIFY(w.record());
            w.c().finish();
            // The recording has to be transcribed before the polish request goes out, so this
            // phase is waited for rather than expected right after finish().
            QTRY_COMPARE(w.c().phase(), VoicePhase::Organizing);
        }) << VoicePhase::Organizing << OctopusMood::Organizing
                                    << "busy" << busy << false << "取消录音" << false;
        QTest::newRow("result") << Drive([](DictationWorld& w) { QVERIFY(w.dictate()); })
                                << VoicePhase::Result << OctopusMood::Waiting << "" << QString() << false
                                << "收起语音结果" << true;
    }
    void phases() {
        QFETCH(Drive, drive);
        QFETCH(VoicePhase, phase);
        QFETCH(OctopusMood, mood);
        QFETCH(QString, mark);
        QFETCH(QString, prefix);
        QFETCH(bool, stop);
        QFETCH(QString, close);
        QFETCH(bool, result);
        PanelWorld w;
        // Set before drive runs, so that the rows which reach a transcription get these words.
        // Rows that stop earlier never use them.
        w.finals({QStringLiteral("said words")});
        drive(w);
        // A QVERIFY that fails inside the drive lambda returns only from the lambda. Without this
        // check the test would go on and report misleading follow-up failures.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(w.c().phase(), phase);
        VoicePanel& p = w.p();
        QCOMPARE(testsupport::named<OctopusView>(p, "voice-mascot")->mood(), mood);
        QCOMPARE(shown(testsupport::named<VoiceLevelMeter>(p, "voice-meter"), p),
                 mark == QStringLiteral("meter"));
        QCOMPARE(shown(testsupport::named<BusyIndicator>(p, "voice-busy"), p),
                 mark == QStringLiteral("busy"));
        // The title is the phase's prefix followed by the destination's label. In the result row
        // the prefix is empty, so the label stands alone.
        QCOMPARE(testsupport::named<QLabel>(p, "voice-title")->text(),
                 prefix + w.c().destinationLabelText().displayString());
        // Plain text keeps a destination name that contains markup characters from being rendered
        // as rich text.
        QCOMPARE(testsupport::named<QLabel>(p, "voice-title")->textFormat(), Qt::PlainText);
        QCOMPARE(shown(testsupport::named<TintedButton>(p, "voice-stop"), p), stop);
        QCOMPARE(testsupport::named<TintedButton>(p, "voice-stop")->accessibleName(),
                 QStringLiteral("结束录音"));
        QVERIFY(shown(testsupport::named<TintedButton>(p, "voice-close"), p));
        // None of these rows leaves a cleanup pending, so the cross is shown and its retry
        // counterpart is not. retryCleanup covers the opposite case.
        QVERIFY(!shown(testsupport::named<TintedButton>(p, "voice-retry-cleanup"), p));
        QCOMPARE(testsupport::named<TintedButton>(p, "voice-close")->accessibleName(), close);
        QCOMPARE(shown(testsupport::named<QWidget>(p, "voice-result"), p), result);
        QVERIFY(p.findChild<QWidget*>(QStringLiteral("voice-end")));

        // The header's buttons do what they say: stop ends the recording normally, the cross discards it.
        if (phase == VoicePhase::Recording) {
            // Stopping runs the normal path: the recording is transcribed and the text set by
            // finals above arrives as the result.
            testsupport::named<TintedButton>(p, "voice-stop")->click();
            QVERIFY(w.settle());
            QCOMPARE(w.c().text(), QStringLiteral("said words"));
        } else if (phase != VoicePhase::Idle && phase != VoicePhase::Result) {
            // In Preparing, Transcribing and Organizing the cross cancels work that is still
            // hanging, and the controller must reach Idle although the hanging step never
            // answered.
            testsupport::named<TintedButton>(p, "voice-close")->click();
            QTRY_COMPARE(w.c().phase(), VoicePhase::Idle);
            // Released only after Idle was reached, so the cancellation cannot owe its success to
            // the reply. Only the "organizing" row has a held response.
            w.relay.server.releaseHeld();
        } else if (phase == VoicePhase::Result) {
            testsupport::named<TintedButton>(p, "voice-close")->click();
            QTRY_COMPARE(w.c().phase(), VoicePhase::Idle);
        }
    }

    // A result without text: the message fills the text area, no secondary line, no copy and no fill button.
    // With text: the message below it, at most four lines; copy marks the text copied.
    void resultTexts() {
        PanelWorld w;
        QVERIFY(w.record());
        // Interrupted before any word was set, so the controller has a message to show but no
        // text.
        w.c().interrupt(QStringLiteral("stopped here"));
        QCOMPARE(w.c().phase(), VoicePhase::Result);
        QVERIFY(w.c().text().isEmpty());
        VoicePanel& p = w.p();
        QCOMPARE(testsupport::named<VoiceTextBlock>(p, "voice-text-block")->text(),
                 QStringLiteral("stopped here"));
        QVERIFY(!shown(testsupport::named<QLabel>(p, "voice-message"), p));
        QVERIFY(!shown(testsupport::named<TintedButton>(p, "voice-copy"), p));
        QVERIFY(!shown(testsupport::named<TintedButton>(p, "voice-fill"), p));
        // Dismisses the first result, so the second half starts from an idle controller with the
        // same panel.
        testsupport::named<TintedButton>(p, "voice-close")->click();

        w.finals({QStringLiteral("said words")});
        QVERIFY(w.dictate());
        QCOMPARE(testsupport::named<VoiceTextBlock>(p, "voice-text-block")->text(),
                 QStringLiteral("said words"));
        QVERIFY(shown(testsupport::named<QLabel>(p, "voice-message"), p));
        QCOMPARE(testsupport::named<QLabel>(p, "voice-message")->text(), w.c().messageText().displayString());
        QCOMPARE(testsupport::named<QLabel>(p, "voice-message")->textFormat(), Qt::PlainText);
        // The bound leaves room for four lines but not for five: with a line spacing of 17, four
        // lines take 68 and the limit is 85.
        QVERIFY(testsupport::named<QLabel>(p, "voice-message")->maximumHeight() <
                5 * QFontMetrics(testsupport::named<QLabel>(p, "voice-message")->font()).lineSpacing());
        QCOMPARE(testsupport::named<TintedButton>(p, "voice-copy")->accessibleName(),
                 QStringLiteral("复制文字"));
        testsupport::named<TintedButton>(p, "voice-copy")->click();
        // The text has to land on the board handed to the panel's constructor, which shows that
        // the button uses that one and not the fixture's.
        QCOMPARE(w.copies.text, QStringLiteral("said words"));
        QCOMPARE(testsupport::named<TintedButton>(p, "voice-copy")->accessibleName(),
                 QStringLiteral("已复制"));
        // Taken: the result closes by itself once that was seen.
        QCOMPARE(w.c().phase(), VoicePhase::Result);
        // The close after a copy is delayed, so the phase is still Result directly after the click
        // and Idle is waited for.
        QTRY_COMPARE(w.c().phase(), VoicePhase::Idle);
    }

    // A refusal or failure that the voice settings help with offers them; other results do not. A refusal for a
    // damaged model file names the file in the text.
    void settingsForRefusals_data() {
        QTest::addColumn<Drive>("drive");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QString>("text"); // the text area's, empty: not checked
        QTest::newRow("no models") << Drive([](DictationWorld& w) {
            // Without ready models begin() is refused before any recording, and the refusal itself
            // becomes a result with a message.
            w.models.isReady = false;
            w.c().begin({});
        }) << true << QStringLiteral("请先在语音设置准备本地模型。");
        QTest::newRow("a damaged model file")
            << Drive([](DictationWorld& w) {
                   // Models that are not ready and a named damaged file together select the more
                   // specific message. With damaged unset, as in the row above, the general one
                   // appears.
                   w.models.isReady = false;
                   w.models.damaged = QStringLiteral("encoder-epoch-99.int8.onnx");
                   w.c().begin({});
               })
            << true
            << QStringLiteral("模型文件 encoder-epoch-99.int8.onnx 已损坏，请在语音设置重新准备本地模型。");
        QTest::newRow("no sound server") << Drive([](DictationWorld& w) {
            // An unset list stands for a sound server that does not answer. That differs from an
            // empty list, which is a server that answers but has no microphone, as in the next
            // row.
            w.audio.list.reset();
            w.c().begin({});
        }) << true << QString();
        QTest::newRow("the microphone went") << Drive([](DictationWorld& w) {
            QVERIFY(w.record());
            // The server still answers but lists no inputs. Changing the list alone tells nobody;
            // changeDevices() delivers the news to the controller.
            w.audio.list = QList<AudioDevice>{};
            w.audio.changeDevices();
        }) << true << QString();
        // An interruption is nothing the settings could help with, so the button must stay hidden
        // although this result has no text either.
        QTest::newRow("interrupted") << Drive([](DictationWorld& w) {
            QVERIFY(w.record());
            w.c().interrupt(QStringLiteral("stopped here"));
        }) << false << QStringLiteral("stopped here");
        QTest::newRow("a dictation") << Drive([](DictationWorld& w) {
            w.finals({QStringLiteral("said words")});
            QVERIFY(w.dictate());
        }) << false << QStringLiteral("said words");
    }
    void settingsForRefusals() {
        QFETCH(Drive, drive);
        QFETCH(bool, offered);
        QFETCH(QString, text);
        PanelWorld w;
        drive(w);
        // A refusal may reach the Result phase only after the event loop has run, so the phase is
        // waited for before the panel is read.
        QTRY_COMPARE(w.c().phase(), VoicePhase::Result);
        VoicePanel& p = w.p();
        if (!text.isEmpty())
            QCOMPARE(testsupport::named<VoiceTextBlock>(p, "voice-text-block")->text(), text);
        QCOMPARE(shown(testsupport::named<TintedButton>(p, "voice-settings"), p), offered);
        if (!offered)
            return;
        QCOMPARE(testsupport::named<TintedButton>(p, "voice-settings")->accessibleName(),
                 QStringLiteral("打开语音设置"));
        testsupport::named<TintedButton>(p, "voice-settings")->click();
        // Counted rather than flagged, so a click that opened the settings twice would fail too.
        QCOMPARE(w.hooks.settingsOpened, 1);
        // Acted on: it does not stay over the settings it opened.
        QCOMPARE(w.c().phase(), VoicePhase::Idle);
    }

    // A result's title says what happened: where its text went, "文字暂存" only where text is kept here;
    // without text, that the recording never started, that it stopped, or that nothing was recognised.
    void resultTitles_data() {
        QTest::addColumn<Drive>("drive");
        QTest::addColumn<QString>("title");
        // Both refusals of begin(), missing models and a missing sound server, must read as a
        // recording that never started, although their causes differ.
        QTest::newRow("no models") << Drive([](DictationWorld& w) {
            w.models.isReady = false;
            w.c().begin({});
        }) << QStringLiteral("未开始录音");
        QTest::newRow("no sound server") << Drive([](DictationWorld& w) {
            w.audio.list.reset();
            w.c().begin({});
        }) << QStringLiteral("未开始录音");
        QTest::newRow("the sound server lost, nothing recognised") << Drive([](DictationWorld& w) {
            QVERIFY(w.record());
            // Here the recording had started and no words had come, so the title says that it
            // stopped, not that it never began.
            w.audio.list.reset();
            w.audio.changeDevices();
        }) << QStringLiteral("录音已停止");
        QTest::newRow("the sound server lost after words") << Drive([](DictationWorld& w) {
            QVERIFY(w.record());
            // Stands in for words recognised before the server goes. They turn the same failure
            // into a result with text, titled as text kept here.
            w.c().setText(QStringLiteral("heard words"));
            w.audio.list.reset();
            w.audio.changeDevices();
        }) << QStringLiteral("文字暂存");
        QTest::newRow("nothing recognised") << Drive([](DictationWorld& w) {
            // The recogniser does answer, but with a single space. A final of nothing but white
            // space counts as no text.
            w.finals({QStringLiteral(" ")});
            QVERIFY(w.dictate());
        }) << QStringLiteral("没有识别到文字");
        QTest::newRow("text kept here") << Drive([](DictationWorld& w) {
            w.finals({QStringLiteral("said words")});
            QVERIFY(w.dictate());
        }) << QStringLiteral("文字暂存");
        QTest::newRow("into another application") << Drive([](DictationWorld& w) {
            w.finals({QStringLiteral("said words")});
            // Passing a captured input gives the dictation a destination, and the title becomes
            // the name of that application. The row above dictates the same words without one, so
            // its text stays here.
            QVERIFY(w.dictate(w.c().captureInput()));
        }) << QStringLiteral("gedit");
    }
    void resultTitles() {
        QFETCH(Drive, drive);
        QFETCH(QString, title);
        PanelWorld w;
        drive(w);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(w.c().phase(), VoicePhase::Result);
        // Checked on the panel and on the controller, so a title that the panel made up or failed
        // to update would show.
        QCOMPARE(testsupport::named<QLabel>(w.p(), "voice-title")->text(), title);
        QCOMPARE(w.c().resultTitleText().displayString(), title);
    }

    // Shots of results without text, titled by what happened, in both languages and schemes.
    void resultTitleShots() {
        QDir().mkpath(testpaths::screenshotDir());
        for (const QString& language : {QStringLiteral("zh-Hans"), QStringLiteral("en")}) {
            L10n::applyPreference(language);
            for (const QString& scheme : {QStringLiteral("light"), QStringLiteral("dark")}) {
                MarluneAppearance::apply(scheme);
                for (const QString& which : {QStringLiteral("no-models"), QStringLiteral("server-lost")}) {
                    PanelWorld w;
                    if (which == QLatin1String("no-models")) {
                        w.models.isReady = false;
                        w.c().begin({});
                    } else {
                        // The other kind of failure: the recording runs first and then loses the
                        // server, so its title differs from that of a refused start.
                        QVERIFY(w.record());
                        w.audio.list.reset();
                        w.audio.changeDevices();
                    }
                    QTRY_COMPARE(w.c().phase(), VoicePhase::Result);
                    QVERIFY(!testsupport::named<QLabel>(w.p(), "voice-title")->text().isEmpty());
                    // At the overlay's size for it.
                    w.p().resize(
                        VoiceOverlayController::size(w.c(), *w.local, *w.relay.defaults, 420).toSize());
                    w.p().show();
                    // Grabbing waits for the window to be exposed, so that the layout has been
                    // done at the size just set.
                    QVERIFY(QTest::qWaitForWindowExposed(&w.p()));
                    // No vertical scroll bar may remain: the size worked out for the overlay must
                    // hold the whole message. The layout can settle late, hence the retry.
                    QTRY_VERIFY(!testsupport::named<QScrollArea>(w.p(), "voice-text")
                                     ->verticalScrollBar()
                                     ->isVisible());
                    QVERIFY(w.p().grab().save(testpaths::screenshotDir(u"/voice-panel-title-%1-%2-%3.png")
                                                  .arg(which, language, scheme)));
                }
            }
        }
        // Later tests compare Chinese texts and share this process, so the language and the scheme
        // are put back.
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        MarluneAppearance::apply(QStringLiteral("system"));
    }

    // A result whose cause is the sound server follows it while shown: once the server lists its inputs again,
    // a result without text closes and one with text says so (the text stays); a server still gone changes
    // nothing, and the microphones are watched only while such a result shows.
    void serverBackEndsItsFailure_data() {
        QTest::addColumn<Drive>("drive");
        QTest::addColumn<QString>("text"); // the result's text, empty: none
        QTest::newRow("no server at the start") << Drive([](DictationWorld& w) {
            w.audio.list.reset();
            w.c().begin({});
        }) << QString();
        QTest::newRow("the server went while recording") << Drive([](DictationWorld& w) {
            QVERIFY(w.record());
            // Both steps are needed: the list says that the server is gone, and changeDevices()
            // makes the running recording notice it.
            w.audio.list.reset();
            w.audio.changeDevices();
        }) << QString();
        QTest::newRow("the server went after words") << Drive([](DictationWorld& w) {
            QVERIFY(w.record());
            w.c().setText(QStringLiteral("heard words"));
            w.audio.list.reset();
            w.audio.changeDevices();
        }) << QStringLiteral("heard words");
    }
    void serverBackEndsItsFailure() {
        QFETCH(Drive, drive);
        QFETCH(QString, text);
        // Each row ends in a result caused by the missing server. The test then sends two notices,
        // one with the server still gone and one with it back.
        PanelWorld w;
        drive(w);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(w.c().phase(), VoicePhase::Result);
        QVERIFY(w.audio.watching);
        // Kept for comparison: the first notice must leave the very same message standing.
        const QString failure = w.message();
        w.audio.changeDevices(); // something changed, the server is still gone
        QCOMPARE(w.c().phase(), VoicePhase::Result);
        QCOMPARE(w.message(), failure);
        QVERIFY(w.audio.watching);

        // A list with one microphone means that the server answers again. Only the notice that
        // follows lets the controller act on it.
        w.audio.list = QList<AudioDevice>{{QStringLiteral("mic-1"), QStringLiteral("Desk Mic")}};
        w.audio.changeDevices();
        // The watch ends as soon as the server is back, both for the result that closes and for
        // the one that stays.
        QVERIFY(!w.audio.watching);
        // Without text there is nothing to keep, so the result closes by itself at once. With text
        // the phase stays and only the message changes.
        if (text.isEmpty()) {
            QCOMPARE(w.c().phase(), VoicePhase::Idle);
            return;
        }
        QCOMPARE(w.c().phase(), VoicePhase::Result);
        QCOMPARE(w.c().text(), text);
        QCOMPARE(w.message(), QStringLiteral("声音服务器已恢复，可以重新录音；已识别的文字已保留。"));
        // The failure is over, so the settings no longer help and their button goes, though the
        // result itself is still shown.
        QVERIFY(!shown(testsupport::named<TintedButton>(w.p(), "voice-settings"), w.p()));
    }

    // Dismissed or followed by another dictation, such a result no longer watches the microphones; other
    // failures never do.
    void serverWatchEndsWithItsResult() {
        PanelWorld w;
        w.audio.list.reset();
        w.c().begin({});
        QTRY_COMPARE(w.c().phase(), VoicePhase::Result);
        QVERIFY(w.audio.watching);
        testsupport::named<TintedButton>(w.p(), "voice-close")->click();
        QCOMPARE(w.c().phase(), VoicePhase::Idle);
        QVERIFY(!w.audio.watching);

        // The list is still unset, so the same failure returns and the watch starts anew after
        // having been ended by the dismissal.
        w.c().begin({});
        QTRY_COMPARE(w.c().phase(), VoicePhase::Result);
        QVERIFY(w.audio.watching);
        // The microphone is back but no notice is sent, so the old result is still up when the
        // next begin() replaces it. That start fails by a timeout, a cause that is not watched, so
        // watching must go from true to false.
        w.audio.list = QList<AudioDevice>{{QStringLiteral("mic-1"), QStringLiteral("Desk Mic")}};
        w.audio.startFailure = AudioInput::Started::Failure::Timeout;
        w.c().begin({}); // before the server was heard of again
        QTRY_COMPARE(w.c().phase(), VoicePhase::Result);
        QVERIFY(!w.audio.watching);

        // Starting works again from here. The last case is an interrupted recording, a failure
        // unrelated to the server.
        w.audio.startFailure = AudioInput::Started::Failure::None;
        w.c().dismissResult();
        QVERIFY(w.record());
        w.c().interrupt(QStringLiteral("stopped here"));
        QVERIFY(!w.audio.watching);
    }

    // A pending cancellation's cleanup is retried by cancel (to idle), even when the recording's cleanup is
    // pending too; a pending recording cleanup alone is retried by retryAudioCleanup (the text stays).
    void retryCleanup() {
        PanelWorld w;
        VoicePanel& p = w.p();
        QVERIFY(w.record());
        blockRecordingCleanup(w);
        // Copied before the click, since the path is needed afterwards to clear the folder away
        // and the controller may not keep it through a cancellation.
        const QString cancelled = *w.c().audioPath();
        // The cross cancels, but the folder at the recording's path cannot be removed, so the
        // cancellation stays pending. The retry button then takes the place of the cross.
        testsupport::named<TintedButton>(p, "voice-close")->click();
        QVERIFY(w.c().cancelPending());
        QVERIFY(shown(testsupport::named<TintedButton>(p, "voice-retry-cleanup"), p));
        QVERIFY(!shown(testsupport::named<TintedButton>(p, "voice-close"), p));
        QCOMPARE(p.closeAction(), VoicePanel::CloseAction::RetryCancel);
        // With the folder gone nothing stands in the way, and the retry completes although the
        // recording's file no longer exists.
        QVERIFY(QDir(cancelled).removeRecursively());
        testsupport::named<TintedButton>(p, "voice-retry-cleanup")->click();
        QTRY_COMPARE(w.c().phase(), VoicePhase::Idle);

        w.finals({QStringLiteral("kept text")});
        QVERIFY(w.record());
        // The same block, but this time the recording is finished instead of cancelled: the text
        // arrives and only the removal of the recording is left over.
        blockRecordingCleanup(w);
        const QString path = *w.c().audioPath();
        w.c().finish();
        QVERIFY(w.settle());
        QVERIFY(w.c().audioCleanupPending());
        QCOMPARE(p.closeAction(), VoicePanel::CloseAction::RetryAudioCleanup);
        // The text could be filled, but the fill button stays disabled while the cleanup is
        // pending. It is enabled again at the end of the test, once the retry has succeeded.
        QVERIFY(!testsupport::named<TintedButton>(p, "voice-fill")->isEnabled());
        QVERIFY(QDir(path).removeRecursively());
        testsupport::named<TintedButton>(p, "voice-retry-cleanup")->click();
        QVERIFY(!w.c().audioCleanupPending());
        // The retry must not dismiss anything: phase and text are as before, and the close action
        // falls back from retrying to dismissing.
        QCOMPARE(w.c().phase(), VoicePhase::Result);
        QCOMPARE(w.c().text(), QStringLiteral("kept text"));
        QCOMPARE(p.closeAction(), VoicePanel::CloseAction::Dismiss);
        QVERIFY(testsupport::named<TintedButton>(p, "voice-fill")->isEnabled());
    }

    // The fill button stays but is disabled after a confirmed fill, during a fill and after an unconfirmed
    // paste; it fills when the text has no destination yet. During the fill it reads "正在填入…".
    void fillButton_data() {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("confirmed") << true << false;
        QTest::newRow("unconfirmed") << false << false;
    }
    void fillButton() {
        QFETCH(bool, confirm);
        QFETCH(bool, enabled);
        PanelWorld w;
        VoicePanel& p = w.p();
        // Caret 3 lies between the space and the line break, so pasting "said words" there turns
        // "ab \nend" into "ab said words\nend".
        w.field->text = QStringLiteral("ab \nend");
        w.field->caret = 3;
        // Plays the other application. It reads the board in both rows, but inserts the text only
        // when confirm is set; otherwise the field stays unchanged and the fill cannot be
        // confirmed.
        w.keys.onPaste = [&w, confirm] {
            w.board.fetch();
            if (!confirm)
                return;
            QString text = *w.field->text;
            text.insert(w.field->caret, w.board.text);
            w.field->text = text;
        };
        bool sawFilling = false;
        bool enabledWhileFilling = false;
        QString labelWhileFilling;
        // Filling is over by the time settle() returns, so the button is sampled from within the
        // change signal. The panel is the context object, so the connection ends with it. Qt calls
        // direct slots in the order they were connected, and this one comes after those made when
        // the panel was built.
        connect(&w.c(), &VoiceController::changed, &p, [&] {
            // Only the first change during the fill is sampled; later ones would overwrite what
            // was seen.
            if (!w.c().filling() || sawFilling)
                return;
            sawFilling = true;
            enabledWhileFilling = testsupport::named<TintedButton>(p, "voice-fill")->isEnabled();
            labelWhileFilling = testsupport::named<TintedButton>(p, "voice-fill")->accessibleName();
        });
        w.finals({QStringLiteral("said words")});
        // The captured input is the destination, so finishing the dictation fills by itself and no
        // button is pressed.
        QVERIFY(w.record(w.c().captureInput()));
        w.c().finish();
        QVERIFY(w.settle());
        QVERIFY(sawFilling);
        QVERIFY(!enabledWhileFilling);
        QCOMPARE(labelWhileFilling, QStringLiteral("正在填入…"));
        QCOMPARE(w.c().filled(), confirm);
        QCOMPARE(w.c().fillUnconfirmed(), !confirm);
        QVERIFY(shown(testsupport::named<TintedButton>(p, "voice-fill"), p));
        // Disabled in both rows: after a confirmed fill the text is already there, and after an
        // unconfirmed one it may be, so another paste could double it.
        QCOMPARE(testsupport::named<TintedButton>(p, "voice-fill")->isEnabled(), enabled);
        QCOMPARE(testsupport::named<TintedButton>(p, "voice-fill")->accessibleName(),
                 QStringLiteral("自动填入"));
    }
    void fillWithoutDestination() {
        PanelWorld w;
        VoicePanel& p = w.p();
        w.finals({QStringLiteral("said words")});
        // No input is captured, so the text stays in the panel and the fill button is open for
        // use.
        QVERIFY(w.dictate());
        QVERIFY(testsupport::named<TintedButton>(p, "voice-fill")->isEnabled());
        QCOMPARE(testsupport::named<TintedButton>(p, "voice-fill")->toolTip(),
                 QStringLiteral("先点选输入框，再将文字填入光标处；不会自动发送"));
        w.keys.onPaste = [&w] {
            w.board.fetch();
            QString text = *w.field->text;
            text.insert(w.field->caret, w.board.text);
            w.field->text = text;
        };
        // The field is prepared only after the dictation, because the destination is looked up
        // when the button is clicked.
        w.field->text = QString();
        w.field->caret = 0;
        testsupport::named<TintedButton>(p, "voice-fill")->click();
        QVERIFY(w.settle());
        // Exactly one paste in all: the dictation itself made none, and the click made one.
        QCOMPARE(w.keys.pastes, 1);
    }

    // Without the accessibility bus no other application's field can be filled: the result says what is
    // missing and offers the copy, not a fill that cannot succeed, whether the bus was missing from the start or
    // is found missing at a refill.
    void noAccessibilityBusOffersCopy_data() {
        QTest::addColumn<bool>("fromTheStart");
        QTest::addColumn<bool>(
            "sessionBus"); // the real reader on the run's session bus, which has no such bus
        QTest::newRow("missing when the dictation begins") << true << false;
        QTest::newRow("found missing at a refill") << false << false;
        QTest::newRow("a session bus without it") << true << true;
    }
    void noAccessibilityBusOffersCopy() {
        QFETCH(bool, fromTheStart);
        QFETCH(bool, sessionBus);
        // Declared before the world so that it is destroyed after it; the input built by
        // readThrough keeps using this reader until then.
        AtspiAccessibility atspi;
        PanelWorld w;
        if (sessionBus) {
            QVERIFY(QDBusConnection::sessionBus().isConnected());
            // Rebuilds the controller and the panel, which is why the reference p is taken only
            // below.
            w.readThrough(atspi);
        }
        VoicePanel& p = w.p();
        w.accessibility.on = !fromTheStart;
        w.finals({QStringLiteral("said words"), QStringLiteral("said words")});
        // With the bus missing from the start, an input is captured so that the dictation itself
        // tries to fill and finds out. Otherwise it runs without a destination, and the missing
        // bus is found by the button.
        QVERIFY(w.record(fromTheStart ? w.c().captureInput() : VoiceController::InputCapture{}));
        w.c().finish();
        QVERIFY(w.settle());
        if (!fromTheStart) {
            QVERIFY(testsupport::named<TintedButton>(p, "voice-fill")->isEnabled());
            // Switched off between the result and the click: the button was rightly enabled, and
            // the refill is the first to notice.
            w.accessibility.on = false;
            testsupport::named<TintedButton>(p, "voice-fill")->click();
        }
        // The controller's message and the panel's label are checked apart: the first is the
        // translatable text, the second its wording in the current language.
        QCOMPARE(w.c().messageText(), DictationDelivery::busMissingText());
        QCOMPARE(testsupport::named<QLabel>(p, "voice-message")->text(),
                 DictationDelivery::busMissingText().displayString());
        QVERIFY(!shown(testsupport::named<TintedButton>(p, "voice-fill"), p));
        QVERIFY(!w.c().canFillCurrentInput());
        // The missing bus has to be found before any key is sent; a paste without a known field
        // could land anywhere.
        QCOMPARE(w.keys.pastes, 0);
        QVERIFY(shown(testsupport::named<TintedButton>(p, "voice-copy"), p));
        if (sessionBus) {
            QDir().mkpath(testpaths::screenshotDir());
            p.grab().save(testpaths::screenshotDir(u"/voice-panel-no-accessibility-bus.png"));
        }
        testsupport::named<TintedButton>(p, "voice-copy")->click();
        QCOMPARE(w.copies.text, QStringLiteral("said words"));
        // The next dictation starts afresh: with the bus there, filling is offered again.
        QTRY_COMPARE(w.c().phase(), VoicePhase::Idle);
        // The real reader cannot be given a bus, so this row ends here. The others can switch the
        // fake one on again.
        if (sessionBus)
            return;
        w.accessibility.on = true;
        QVERIFY(w.dictate());
        QVERIFY(shown(testsupport::named<TintedButton>(p, "voice-fill"), p));
    }

    // "使用原文" shows exactly while canUseRawOnce holds: a polished text offers it, the original taken back
    // does not; raw mode never does.
    void useRawFollowsTheController() {
        PanelWorld w;
        VoicePanel& p = w.p();
        w.finals({QStringLiteral("raw words")});
        QVERIFY(w.dictate());
        // The raw mode is still set, so the text is the original already and there is nothing to
        // go back to.
        QVERIFY(!w.c().canUseRawOnce());
        QVERIFY(!shown(testsupport::named<TintedButton>(p, "voice-use-raw"), p));
        testsupport::named<TintedButton>(p, "voice-close")->click();

        w.polishInto(QStringLiteral("Polished words."));
        QVERIFY(w.dictate());
        // The polished text comes from a request to the relay, so it is waited for.
        QTRY_COMPARE(w.c().text(), QStringLiteral("Polished words."));
        QVERIFY(w.c().canUseRawOnce());
        QVERIFY(shown(testsupport::named<TintedButton>(p, "voice-use-raw"), p));
        QCOMPARE(testsupport::named<TintedButton>(p, "voice-use-raw")->accessibleName(),
                 QStringLiteral("使用原文"));
        testsupport::named<TintedButton>(p, "voice-use-raw")->click();
        QTRY_COMPARE(w.c().text(), QStringLiteral("raw words"));
        // Compared with the controller instead of a fixed value, since the button has to follow
        // that rule whatever it says after the original was taken back.
        QCOMPARE(shown(testsupport::named<TintedButton>(p, "voice-use-raw"), p), w.c().canUseRawOnce());
    }

    // The level meter: every bar 4 high at level 0; 14, 20, 26 … at 1. Under reduced motion the change is
    // immediate; otherwise it eases in over the animation.
    void levelBars() {
        FakeMotionPreference still(true);
        VoiceLevelMeter meter(nullptr, &still);
        // Seven bars, all at the resting height of 4.
        QCOMPARE(meter.barHeights(), QList<double>(7, 4.0));
        meter.setLevel(1);
        QVERIFY(!meter.animating());
        // The heights repeat every three bars as 14 + 6 × (i mod 3): bar 2 is 26, bar 3 is 14
        // again and so is bar 6. The extra parentheses keep the commas within the braces from
        // splitting the macro's arguments.
        QCOMPARE(meter.barHeights(), (QList<double>{14, 20, 26, 14, 20, 26, 14}));

        FakeMotionPreference moving(false);
        VoiceLevelMeter animated(nullptr, &moving);
        animated.show();
        animated.setLevel(1);
        // Read before the event loop runs again, so the animation has begun but the shown level
        // cannot have reached 1 yet.
        QVERIFY(animated.animating());
        QVERIFY(animated.shownLevel() < 1);
        QTRY_VERIFY(!animated.animating());
        // Both ways end at the same heights; the motion preference changes only how they are
        // reached.
        QCOMPARE(animated.barHeights(), (QList<double>{14, 20, 26, 14, 20, 26, 14}));
    }

    // Three candidates: the row offers the first, then the next after "加入" and "忽略"; a failing add leaves the
    // candidate offered and its error in the store. The row shows in the idle phase too.
    void candidates() {
        PanelWorld w;
        VoicePanel& p = w.p();
        QVERIFY(!shown(testsupport::named<QWidget>(p, "voice-term-row"), p));
        // discover is a coroutine. waitFor runs an event loop until it is done, so the candidates
        // are in the store on the next line.
        QCoro::waitFor(
            w.local->discover({QStringLiteral("Alpha"), QStringLiteral("Be:ta"), QStringLiteral("Gamma")}));
        QCOMPARE(w.local->candidates().size(), 3);
        QVERIFY(shown(testsupport::named<QWidget>(p, "voice-term-row"), p));
        QCOMPARE(testsupport::named<QLabel>(p, "voice-term-label")->text(),
                 QStringLiteral("加入词库：Alpha"));
        QCOMPARE(testsupport::named<QLabel>(p, "voice-term-label")->textFormat(), Qt::PlainText);
        testsupport::named<TintedButton>(p, "voice-term-add")->click();
        QTRY_COMPARE(testsupport::named<QLabel>(p, "voice-term-label")->text(),
                     QStringLiteral("加入词库：Be:ta"));
        QVERIFY(w.local->terms().contains(QStringLiteral("Alpha")));

        // "Be:ta" holds a colon, which the store refuses in a term. The add therefore fails and
        // the row must not move on to "Gamma".
        testsupport::named<TintedButton>(p, "voice-term-add")->click();
        QTRY_VERIFY(w.local->error());
        QCOMPARE(w.local->errorText(),
                 tx("词条不能为空、超过 120 字节，或含换行、空字符、冒号、斜杠。").displayString());
        QCOMPARE(testsupport::named<QLabel>(p, "voice-term-label")->text(),
                 QStringLiteral("加入词库：Be:ta"));
        // Ignoring takes any candidate, even one that could not be added, so the refused term
        // cannot block the row.
        testsupport::named<TintedButton>(p, "voice-term-reject")->click();
        QTRY_COMPARE(testsupport::named<QLabel>(p, "voice-term-label")->text(),
                     QStringLiteral("加入词库：Gamma"));
        QVERIFY(w.local->rejected().contains(QStringLiteral("Be:ta")));
        // "Gamma" was the last candidate, so the whole row disappears with it.
        testsupport::named<TintedButton>(p, "voice-term-reject")->click();
        QTRY_VERIFY(!shown(testsupport::named<QWidget>(p, "voice-term-row"), p));
    }

    // Growing live text keeps its end in view; in the result the user's position stays; a panel first shown
    // does not scroll.
    void scrolling() {
        PanelWorld w;
        VoicePanel& p = w.p();
        // Kept low so that the texts below overflow the text area. Scrolling can be observed only
        // once the bar has a range.
        p.resize(420, 150);
        p.show();
        QScrollBar* bar = testsupport::named<QScrollArea>(p, "voice-text")->verticalScrollBar();
        // The final text is long as well, so the result still has something to scroll when the
        // second half looks at it.
        w.finals({QStringLiteral("最终的长文字，").repeated(60)});
        QVERIFY(w.record());
        w.c().setText(QStringLiteral("口述的文字越来越长，").repeated(40));
        QTRY_VERIFY(bar->maximum() > 0);
        QTRY_COMPARE(bar->value(), bar->maximum());
        w.c().setText(w.c().text() + QStringLiteral("还有更多。").repeated(20));
        // A bar without a range would satisfy value == maximum with 0 on both sides, so a value
        // above 0 is asked for too.
        QTRY_VERIFY(bar->value() > 0 && bar->value() == bar->maximum());

        // A second panel over the same controller, created while long text is already there. Only
        // text that grows after a panel was shown may move it, so this one stays at the top.
        VoicePanel second(w.c(), w.local.get(), w.relay.defaults.get(), &w.motion, nullptr, &w.copies);
        second.resize(420, 150);
        second.show();
        QCoreApplication::processEvents();
        QCOMPARE(testsupport::named<QScrollArea>(second, "voice-text")->verticalScrollBar()->value(), 0);

        w.c().finish();
        QVERIFY(w.settle());
        QCOMPARE(w.c().phase(), VoicePhase::Result);
        // The position 0 set next means something only if the end lies elsewhere.
        QTRY_VERIFY(bar->maximum() > 0);
        bar->setValue(0);
        // In the result a change of text is an edit, not live speech, so it must not pull the view
        // down to the end.
        w.c().setText(w.c().text() + QStringLiteral("edited"));
        QCoreApplication::processEvents();
        QTest::qWait(20); // the panel's scroll would be queued: give it its turn
        QCOMPARE(bar->value(), 0);
    }

    // "重启语音功能" resets the voice input and shows how it went; "退出 Marlune" reaches the shell's quit guard,
    // which asks first while dictation is busy.
    void recoveryControls() {
        PanelWorld w;
        VoiceRecoveryControls controls(w.c());
        QCOMPARE(controls.objectName(), QStringLiteral("voice-recovery-controls"));
        // isHidden reads the label's own flag, so it works although the controls are never shown.
        // isVisible would be false in any case.
        QVERIFY(controls.messageLabel()->isHidden());
        controls.restartButton()->click();
        QCOMPARE(w.c().recoveryMessageText(), tx("语音功能已重新启动。历史、词库和快捷键设置保留。"));
        QVERIFY(!controls.messageLabel()->isHidden());
        QCOMPARE(controls.messageLabel()->text(), w.c().recoveryMessageText().displayString());
        // A live language switch reaches the buttons, both ways.
        L10n::applyPreference(QStringLiteral("en"));
        QCOMPARE(controls.restartButton()->text(), QStringLiteral("Restart voice input"));
        QCOMPARE(controls.quitButton()->text(), QStringLiteral("Quit Marlune"));
        // The message was produced before the switch, so it must be worded anew in the other
        // language and not merely kept as a string.
        QCOMPARE(controls.messageLabel()->text(), w.c().recoveryMessageText().displayString());
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QCOMPARE(controls.restartButton()->text(), QStringLiteral("重启语音功能"));
        QCOMPARE(controls.quitButton()->text(), QStringLiteral("退出 Marlune"));

        ShellRecorder shell;
        // Busy dictation makes the quit guard ask first, and the queued answer 0 declines.
        shell.voiceBusy = true;
        shell.alertAnswers = {0}; // keep using
        MarluneDelegate delegate(shell.services());
        QSignalSpy terminated(&delegate, &MarluneDelegate::terminated);
        // The controls only signal the wish to quit; the delegate decides. The test makes the
        // connection itself.
        connect(&controls, &VoiceRecoveryControls::quitRequested, &delegate, &MarluneDelegate::requestQuit);
        controls.quitButton()->click();
        QTRY_COMPARE(shell.alerts.size(), 1);
        QCOMPARE(shell.alerts[0].message, tx("停止当前操作并退出 Marlune？").displayString());
        // The question was asked and declined, so the delegate must not have announced its end.
        QCOMPARE(terminated.count(), 0);
    }
};

// Supplies main() with the application object and runs the private slots as tests. The class with
// Q_OBJECT lives in this source file, so its moc output is included below it.
QTEST_MAIN(TestVoicePanel)
#include "test_voice_panel.moc"
