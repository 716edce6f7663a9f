#pragma once

#include "ControllerParts.h"
#include "dictation/DictationSettings.h"
#include "dictation/VoiceController.h"
#include "fakes/FakeAccessibility.h"
#include "fakes/FakeAudioInput.h"
#include "fakes/FakeDesktopFocus.h"
#include "fakes/FakeDictationHooks.h"
#include "fakes/FakeKeySender.h"
#include "fakes/FakeKeyboardState.h"
#include "fakes/FakePasteBoard.h"
#include "fakes/FakeShortcutKeys.h"
#include "fakes/TestPaths.h"
#include "relay/RelayFixture.h"
#include "reply/ReplyDrafts.h"
#include "speech/Completion.h"

#include <QDir>
#include <QJsonArray>

// The model store as the controller sees it: ready or not, and engines of the fake speech engine running the
// scenario of the test.
class FakeModels final : public DictationModels {
public:
    bool isReady = true;
    std::optional<QString> damaged; // the damaged file's name, while not ready
    bool hang = false;              // loads never finish until the fake goes
    QString folder;                 // the scenario's model folder
    std::shared_ptr<VoiceEngine> engine;
    int loads = 0;
    int stops = 0;

    ~FakeModels() override { m_hanging.complete(VoiceError::make(VoiceError::Kind::Cancelled)); }

    bool ready() const override { return isReady; }
    std::optional<QString> damagedFile() const override { return damaged; }
    bool loading() const override { return m_loading; }
    QCoro::Task<VoiceResult<std::shared_ptr<VoiceEngine>>> loadEngine(QStringList terms) override {
        ++loads;
        if (hang) {
            m_loading = true;
            co_return co_await m_hanging;
        }
        VoiceResult<std::shared_ptr<VoiceEngine>> made =
            VoiceEngine::create(testpaths::testBinDir(u"/fake-voice-engine"));
        if (!made)
            co_return made;
        std::shared_ptr<VoiceEngine> loaded = *made;
        engine = loaded;
        VoiceResult<void> ok = co_await loaded->load(folder, terms);
        if (!ok)
            co_return ok.error();
        co_return loaded;
    }
    void stopEngine() override {
        ++stops;
        m_loading = false;
        if (engine)
            engine->stop(VoiceError::make(VoiceError::Kind::Cancelled));
        engine.reset();
    }
    void prepare() override {}

private:
    bool m_loading = false;
    Completion<VoiceResult<std::shared_ptr<VoiceEngine>>> m_hanging;
};

// One dictation world per test: a relay world (fake clock, defaults, keychain, relay server), the voice store in
// a folder of its own, fakes for the model store, the microphone, the other application's field and the keys,
// and the controller over all of them.
struct DictationWorld {
    static constexpr qint64 kPid = 4242;

    RelayWorld relay;
    QString folder;
    std::unique_ptr<VoiceLocal> local;
    FakeModels models;
    FakeAudioInput audio;
    FakeAccessibility accessibility;
    FakeDesktopFocus focus;
    FakePasteBoard board;
    FakeKeySender keys;
    std::unique_ptr<CodexInput> input;
    FakeShortcutKeys shortcut;
    FakeKeyboardState keyboard;
    std::unique_ptr<ReplyDrafts> drafts;
    FakeDictationHooks hooks;
    std::unique_ptr<VoiceController> controller;
    std::shared_ptr<FakeAccessibility::Node> field;

    explicit DictationWorld(bool signedIn = false, VoiceControllerTiming timing = fastTiming()) {
        static int n = 0;
        folder = testsupport::testRoot() + QStringLiteral("/voice-%1").arg(n++);
        QDir().mkpath(folder);
        if (signedIn)
            relay.signedIn();
        else
            relay.makeClient();
        Setting::voiceMode.set(QStringLiteral("raw"), *relay.defaults);
        local = std::make_unique<VoiceLocal>(folder, relay.defaults.get());
        models.folder = scenario(QJsonObject());
        input = std::make_unique<CodexInput>(accessibility, focus, board, keys, *relay.defaults,
                                             CodexInputTiming{5, 20, 500});
        focus.active = ActiveWindow{77, kPid};
        focus.names[kPid] = QStringLiteral("gedit");
        field = accessibility.add(QStringLiteral("field"));
        accessibility.focus(kPid, field);
        drafts = std::make_unique<ReplyDrafts>(folder, QStringLiteral("task-replies.json"));
        controller = std::make_unique<VoiceController>(services(), timing);
    }
    ~DictationWorld() {
        controller.reset();
        drafts.reset();
        models.stopEngine();
    }

    VoiceController::Services services() {
        return VoiceController::Services{*local,   *relay.client, *relay.defaults, models, audio, *input,
                                         shortcut, keyboard,      *drafts,         hooks,  hooks, hooks};
    }

    static VoiceControllerTiming fastTiming() {
        VoiceControllerTiming timing;
        timing.watchdogMs = 2000;
        timing.partialMs = 60'000; // ticks are driven by the tests
        timing.correctionMs = 5;   // the watch's deadline and settling run on the fake clock
        return timing;
    }

    // A model folder whose fake engine answers "finalize" with these texts in turn.
    QString scenario(QJsonObject commands, const QStringList& finals = {}) {
        static int n = 0;
        const QString dir = folder + QStringLiteral("/models-%1").arg(n++);
        writeScenario(dir, std::move(commands), finals);
        return dir;
    }
    static void writeScenario(const QString& dir, QJsonObject commands, const QStringList& finals) {
        QDir().mkpath(dir);
        if (!finals.isEmpty())
            commands.insert(QStringLiteral("finalize"),
                            QJsonObject{{QStringLiteral("texts"), QJsonArray::fromStringList(finals)}});
        QJsonObject s{{QStringLiteral("commands"), commands},
                      {QStringLiteral("log"), dir + QStringLiteral("/log.jsonl")}};
        testsupport::writeAll(dir + QStringLiteral("/scenario.json"), QJsonDocument(s).toJson());
    }
    void finals(const QStringList& texts) { models.folder = scenario(QJsonObject(), texts); }
    QList<QJsonObject> engineLog() const {
        QList<QJsonObject> lines;
        for (const QByteArray& line :
             testsupport::readAll(models.folder + QStringLiteral("/log.jsonl")).split('\n'))
            if (!line.isEmpty())
                lines << QJsonDocument::fromJson(line).object();
        return lines;
    }

    VoiceController& c() { return *controller; }
    // Begins with the given destination and waits until the recording runs.
    bool record(VoiceController::InputCapture capture = {}) {
        c().begin(std::move(capture));
        return QTest::qWaitFor([this] { return c().phase() != VoicePhase::Preparing; }, 10'000) &&
               c().phase() == VoicePhase::Recording;
    }
    bool settle() {
        return QTest::qWaitFor(
                   [this] { return c().phase() == VoicePhase::Result || c().phase() == VoicePhase::Idle; },
                   10'000) &&
               QTest::qWaitFor(
                   [this] {
                       // A reply draft is written before its outcome shows.
                       const QString key = c().messageText().key;
                       return !c().filling() && key != QStringLiteral("本地转写…") &&
                              key != QStringLiteral("整理文字…");
                   },
                   10'000);
    }
    // Records and finishes; the fake engine answers with the scripted final text.
    bool dictate(VoiceController::InputCapture capture = {}) {
        if (!record(std::move(capture)))
            return false;
        c().finish();
        return settle();
    }
    QString message() const { return controller->messageText().displayString(); }
};

inline QString key(const LocalizedText& text) {
    return text.raw ? *text.raw : text.key;
}
