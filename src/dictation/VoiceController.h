#pragma once

// The one object that runs dictation: where a dictated text goes, the phases of one dictation (preparing the
// microphone and the speech engine, recording, transcribing, polishing, the result), the delivery of the text,
// the push-to-talk key, and whether dictation is busy. Main thread only; it lives as long as the application.
//
// Every asynchronous step remembers the generation (token) it started under and, when the token changed while
// it waited, leaves the controller alone and only releases what it holds. Dictated text is never logged.

#include "dictation/CodexInput.h"
#include "dictation/ShortcutLogic.h"
#include "dictation/VoicePhase.h"
#include "l10n/Localization.h"
#include "platform/AudioInput.h"
#include "platform/PhysicalKeyboardState.h"
#include "reply/ReplyDraft.h"
#include "speech/VoiceEngine.h"
#include "speech/VoiceLocal.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class Defaults;
class RelayClient;
class ReplyDrafts;
class ShortcutKeys;
class WaveFile;
class WakeNotifier;

// What the controller uses of the model store.
class DictationModels {
public:
    virtual ~DictationModels() = default;
    virtual bool ready() const = 0;
    virtual bool loading() const = 0;
    virtual QCoro::Task<VoiceResult<std::shared_ptr<VoiceEngine>>> loadEngine(QStringList terms) = 0;
    virtual void stopEngine() = 0;
    // Verifies the models in use without downloading (at the start of the service).
    virtual void prepare() = 0;
};

// The microphone route a recording started on.
struct VoiceInputRoute {
    QString uid;
    QString name;
    double sampleRate = 0;
    int channels = 0;

    // The message that stops the recording, or nothing when it may go on.
    std::optional<QString> interruption(const std::optional<VoiceInputRoute>& after, bool running) const;
};

struct VoiceControllerTiming {
    int watchdogMs = 30'000;
    int partialMs = 500;
    int holdMs = 300;
    int sampleMs = 50;
    int monitorMs = 1000;
    double maxRecordingSeconds = 600;
    int correctionMs = 500;
    int correctionReads = 60;
};

class VoiceController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
public:
    struct Services {
        VoiceLocal& local;
        RelayClient& relay;
        Defaults& preferences;
        DictationModels& models;
        AudioInput& audio;
        CodexInput& input;
        ShortcutKeys& keys;
        PhysicalKeyboardState& keyboard;
    };
    using Timing = VoiceControllerTiming;
    // Where a dictation goes, fixed before it begins.
    struct InputCapture {
        std::optional<ReplyCapture> reply;
        std::optional<CodexInputTarget> external;
        std::optional<CodexInputError> failure;
    };
    struct Gesture {
        bool pressed = false;
        bool held = false;
        bool chord = false;
    };
    // The keys down now, as the session has them; nothing when they cannot be read.
    using KeyReader = std::function<std::optional<PhysicalKeyboardState::Keys>()>;
    // Whether a physical key other than except is down; nothing when the keyboard cannot be read.
    using PhysicalReader = std::function<std::optional<bool>(const PhysicalKeyboardState::Keys& except)>;

    static constexpr int kFeedSlice = 16'000;

    VoiceController(Services services, Timing timing = Timing(), QObject* parent = nullptr);
    ~VoiceController() override;

    static VoiceController& shared();

    // Observable state.
    VoicePhase phase() const { return m_phase; }
    QString phaseName() const { return voicePhaseName(m_phase); }
    const QString& text() const { return m_text; }
    bool copied() const { return m_copied; }
    const LocalizedText& messageText() const { return m_messageText; }
    double level() const { return m_level; }
    bool filled() const { return m_filled; }
    bool filling() const { return m_filling; }
    bool fillUnconfirmed() const { return m_fillUnconfirmed; }
    bool cancelPending() const { return m_cancelPending; }
    bool audioCleanupPending() const { return m_audioCleanupPending; }
    bool shortcutCapture() const { return m_shortcutCapture; }
    const QString& shortcutLabel() const { return m_shortcutLabel; }
    bool accessibilityGranted() const { return m_accessibilityGranted; }
    const LocalizedText& shortcutEventText() const { return m_shortcutEventText; }
    const LocalizedText& recoveryMessageText() const { return m_recoveryMessageText; }
    const std::optional<QString>& replyThreadID() const { return m_replyThreadID; }
    const LocalizedText& destinationLabelText() const { return m_destinationLabelText; }
    const std::optional<VoiceHistory>& entry() const { return m_entry; }
    const std::optional<QString>& audioPath() const { return m_audioPath; }
    const QString& mode() const { return m_mode; }
    const Gesture& shortcutGesture() const { return m_gesture; }
    bool fnNeedsRelease() const { return m_fnNeedsRelease; }
    ReplyDrafts& replyDrafts() { return *m_replyDrafts; }

    // Set by the island controller.
    std::function<void()> shortPress;
    std::function<std::optional<ReplyCapture>()> captureReply;

    void start();
    void stop();
    InputCapture captureInput(std::optional<ReplyCapture> replyTo = std::nullopt);
    void begin(InputCapture capture);
    void finish();
    // message: already rendered.
    void interrupt(std::optional<QString> message = std::nullopt);
    void cancel();
    void endHold();
    void dismissResult();
    void resetInput(std::function<void(VoiceController&)> restart = {});
    bool updateBusy() const;
    bool preserveForUpdate();
    bool visible() const { return m_phase != VoicePhase::Idle && !m_filled; }
    bool canFillCurrentInput() const;
    bool canUseRawOnce() const;
    bool resultPreserved();
    void copy(class PasteBoard& pasteBoard);
    void retryAudioCleanup();

    // The push-to-talk key.
    void refreshShortcutLabel();
    void refreshShortcutMonitor(bool granted);
    void sampleFunctionKey(KeyReader readKeys = {}, PhysicalReader physicalKeyDown = {});
    // A key of the taken combination went down (repeat: still held) or up.
    void key(bool down, bool repeat);
    // Capture mode: a key of this application (a stored key code and modifier bits).
    void captureKey(int keyCode, qint64 flags, bool keyDown);
    void setShortcutCapture(bool on);
    void shortcutChanged(bool down, bool chord);
    void resetShortcutGesture();

    // Recording steps, public for the fake clock in tests.
    void partialTick();
    void collected(QList<qint16> samples, QUuid generation);
    void transcribed(QString text, QUuid generation);

signals:
    void changed();

private:
    QCoro::Task<void> runWatchdog(QUuid generation);
    QCoro::Task<void> prepare(QUuid generation);
    QCoro::Task<VoiceResult<void>> record(QUuid generation);
    QCoro::Task<void> runFinish(QUuid generation);
    QCoro::Task<void> runCancelCleanup(QUuid generation, std::optional<VoiceHistory> entry);
    QCoro::Task<void> saveTranscript(QUuid generation, VoiceHistory entry);
    QCoro::Task<void> routeChanged(QUuid generation, AudioCapture* capture);
    void stopAudio();
    VoiceResult<void> cleanupAudio();
    QCoro::Task<VoiceResult<void>> saveDraft(VoiceHistory entry);
    QCoro::Task<void> noteDraftSave(QUuid generation, VoiceHistory entry);

    void deliver(QString text);
    QCoro::Task<void> deliverToReply(QUuid generation, QString text);
    QCoro::Task<void> paste(QUuid generation, QString text, CodexInputTarget target);
    QCoro::Task<void> organize(QUuid generation);
    void observe(CodexInputTarget target, VoiceSpan span);
    QCoro::Task<void> runCorrectionWatch(quint64 watch, CodexInputTarget target, VoiceSpan span);

    void removeShortcutTap();
    void startHoldTimer();
    void startDictation();
    int storedKeyCode() const;
    qint64 storedKeyFlags() const;
    void setPhase(VoicePhase phase);
    void setMessage(LocalizedText message);
    bool current(const QUuid& generation) const { return m_token == generation; }
    bool working() const;
    void publish() { emit changed(); }

    Services m_services;
    Timing m_timing;
    std::unique_ptr<ReplyDrafts> m_replyDrafts;

    VoicePhase m_phase = VoicePhase::Idle;
    QString m_text;
    bool m_copied = false;
    LocalizedText m_messageText;
    double m_level = 0;
    bool m_filled = false;
    bool m_filling = false;
    bool m_fillUnconfirmed = false;
    bool m_cancelPending = false;
    bool m_audioCleanupPending = false;
    bool m_shortcutCapture = false;
    QString m_shortcutLabel = QStringLiteral("Fn");
    bool m_accessibilityGranted = false;
    LocalizedText m_shortcutEventText;
    LocalizedText m_recoveryMessageText;
    std::optional<QString> m_replyThreadID;
    LocalizedText m_destinationLabelText;

    QUuid m_token;
    std::optional<VoiceHistory> m_entry;
    std::optional<CodexInputTarget> m_target;
    std::optional<ReplyCapture> m_replyTarget;
    std::optional<CodexInputError> m_targetFailure;
    std::shared_ptr<VoiceEngine> m_engine;
    quint64 m_correctionWatch = 0;
    QString m_mode = QStringLiteral("polish");
    bool m_overwrite = false;
    bool m_keepAudio = false;
    QString m_inputUID;

    // The service.
    bool m_started = false;
    QTimer m_permissionTimer;
    QTimer m_functionTimer;
    WakeNotifier* m_sleepObserver = nullptr;
    QMetaObject::Connection m_activeWindowObserver;

    // The push-to-talk key.
    Gesture m_gesture;
    quint64 m_pendingHold = 0; // the running hold timer's number; 0: none
    quint64 m_holdSerial = 0;
    bool m_grabbed = false;
    bool m_watching = false;
    bool m_consumed = false;
    std::optional<bool> m_monitoredPermission;
    std::optional<int> m_monitoredKeyCode;
    bool m_fnNeedsRelease = true;
    bool m_reportedStaleChord = false;
    PhysicalKeyboardState::Keys m_fnKeys;

    // The recording.
    std::unique_ptr<AudioCapture> m_capture;
    std::unique_ptr<WaveFile> m_audioFile;
    std::optional<QString> m_audioPath;
    QTimer m_partialTimer;
    std::optional<VoiceInputRoute> m_route;
    QMetaObject::Connection m_devicesObserver;
};
