#pragma once

// The one object that runs dictation: the state machine of one dictation's phases (preparing the microphone and
// the speech engine, recording, transcribing, polishing, the result) over its parts, the push-to-talk key
// (PushToTalk), the recording (DictationRecording), the polish's relay side (PolishExchange) and the delivery of
// the text (DictationDelivery), and whether dictation is busy. Only the controller writes the phase, the entry
// and the message: the parts take their own services and the generation, and answer by return values and
// signals. Main thread only; it lives as long as the application.
//
// Every asynchronous step remembers the generation (token) it started under and, when the token changed while
// it waited, leaves the controller alone and only releases what it holds. Dictated text is never logged.

#include "dictation/CodexInput.h"
#include "dictation/DictationDelivery.h"
#include "dictation/DictationModels.h"
#include "dictation/DictationRecording.h"
#include "dictation/DictationTiming.h"
#include "dictation/PolishExchange.h"
#include "dictation/PolishReconciliation.h"
#include "dictation/PushToTalk.h"
#include "dictation/ReplyCaptureSource.h"
#include "dictation/ShortPressHandler.h"
#include "dictation/ShortcutLogic.h"
#include "dictation/VoicePhase.h"
#include "dictation/VoiceSettingsOpener.h"
#include "l10n/Localization.h"
#include "platform/AudioInput.h"
#include "platform/PhysicalKeyboardState.h"
#include "relay/RelayError.h"
#include "reply/ReplyDraft.h"
#include "speech/VoiceEngine.h"
#include "speech/VoiceLocal.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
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

// What the voice controller works with; the app gives each.
struct VoiceControllerServices {
    VoiceLocal& local;
    RelayClient& relay;
    Defaults& preferences;
    DictationModels& models;
    AudioInput& audio;
    CodexInput& input;
    ShortcutKeys& keys;
    PhysicalKeyboardState& keyboard;
    // The task replies' drafts (ReplyDrafts::shared() in the app).
    ReplyDrafts& drafts;
    // Filled by the app: this application's reply editors, the island's short-press action, and the voice
    // settings.
    ReplyCaptureSource& replies;
    ShortPressHandler& shortPress;
    VoiceSettingsOpener& settings;
};

class VoiceController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
public:
    using Services = VoiceControllerServices;
    using Timing = VoiceControllerTiming;
    // Where a dictation goes, fixed before it begins.
    using InputCapture = DictationInputCapture;

    static constexpr int kFeedSlice = DictationRecording::kFeedSlice;

    VoiceController(Services services, Timing timing = Timing(), QObject* parent = nullptr);
    ~VoiceController() override;

    // Observable state.
    VoicePhase phase() const { return m_phase; }
    QString phaseName() const { return voicePhaseName(m_phase); }
    const QString& text() const { return m_text; }
    // Every new text, the panel's editing included, clears copied.
    void setText(QString text);
    bool copied() const { return m_copied; }
    const LocalizedText& messageText() const { return m_messageText; }
    double level() const { return m_recording->level(); }
    bool filled() const { return m_delivery->filled(); }
    bool filling() const { return m_delivery->filling(); }
    bool fillUnconfirmed() const { return m_delivery->fillUnconfirmed(); }
    bool cancelPending() const { return m_cancelPending; }
    bool audioCleanupPending() const { return m_recording->cleanupPending(); }
    bool shortcutCapture() const { return m_pushToTalk->shortcutCapture(); }
    QString shortcutLabel() const { return m_pushToTalk->shortcutLabel(); }
    // The shortcut is a modifier key alone, watched rather than taken: other applications get it too.
    bool shortcutWatched() const { return ShortcutLogic::watched(m_pushToTalk->shortcut()); }
    LocalizedText shortcutEventText() const { return m_pushToTalk->shortcutEventText(); }
    // During a capture: why the last key pressed was not taken (empty when none was refused).
    LocalizedText captureRefusal() const { return m_pushToTalk->captureRefusal(); }
    const LocalizedText& recoveryMessageText() const { return m_recoveryMessageText; }
    // The result is a refusal or failure that the voice settings help with (no models, no microphone or sound
    // server, the engine lost).
    bool offersSettings() const { return m_offersSettings && m_phase == VoicePhase::Result; }
    void openVoiceSettings() { m_services.settings.openVoiceSettings(); }
    const std::optional<QString>& replyThreadID() const { return m_replyThreadID; }
    const LocalizedText& destinationLabelText() const { return m_destinationLabelText; }
    // The result's title: where its text went, or that the text is kept here; a result without text says
    // instead what happened (the recording never started, it stopped, nothing was recognised).
    LocalizedText resultTitleText() const;
    const std::optional<VoiceHistory>& entry() const { return m_entry; }
    const std::optional<QString>& audioPath() const { return m_recording->audioPath(); }
    const QString& mode() const { return m_mode; }
    // The mode the next dictation runs in (effectiveVoiceMode); modeSettingChanged when the relay session
    // comes or goes, the setting's own changes come through the defaults.
    QString modeSetting() const;

    void start();
    void stop();
    // keyboardGrabbed: the push-to-talk combination holds the keyboard (CodexInput::capture).
    InputCapture captureInput(std::optional<ReplyCapture> replyTo = std::nullopt,
                              bool keyboardGrabbed = false);
    // A capture that found no field where one may still show (the grab hid it, or the desktop's switch is being
    // set) is looked for again while the recording prepares (settleDestination).
    void begin(InputCapture capture);
    void finish();
    // message: already rendered.
    void interrupt(std::optional<QString> message = std::nullopt);
    // The dictation stops and says why: withText when the entry has recognised text (kept as a draft), else
    // withoutText.
    void interrupt(const LocalizedText& withText, const LocalizedText& withoutText);
    void cancel();
    void endHold();
    void dismissResult();
    void resetInput(std::function<void(VoiceController&)> restart = {});
    bool updateBusy() const;
    bool preserveForUpdate();
    bool visible() const { return m_phase != VoicePhase::Idle && !filled(); }
    bool canFillCurrentInput() const;
    // No field of another application can take the text (the accessibility bus is missing): only copying is
    // offered.
    bool fillUnavailable() const { return m_phase == VoicePhase::Result && m_delivery->busMissing(); }
    bool canUseRawOnce() const;
    bool resultPreserved();
    void copy(class PasteBoard& pasteBoard);
    void retryAudioCleanup();
    // The transcript instead of the polished text, into the same destination; the mode stays.
    void useRawOnce();
    // The shown text into the input focused now (DictationDelivery::destination, for a refill).
    void fillCurrentInput();

    // Confirms a polished entry's delivery again with the account that polished it (PolishReconciliation);
    // the entries in flight are published.
    QCoro::Task<RelayResult<void>> reconcile(VoiceHistory entry) {
        return m_reconciliation->reconcile(entry);
    }
    const QSet<QUuid>& reconciling() const { return m_reconciliation->inFlight(); }

    // The push-to-talk key (PushToTalk).
    // Capture mode: a key of this application (its keysym and the modifiers held with it).
    void captureKey(ShortcutLogic::Shortcut key, bool keyDown) { m_pushToTalk->captureKey(key, keyDown); }
    // Capture mode: a key press that has no name.
    void refuseCaptureKey() { m_pushToTalk->refuseCaptureKey(); }
    void setShortcutCapture(bool on) { m_pushToTalk->setShortcutCapture(on); }
    // Right Ctrl alone again; a capture ends.
    void restoreDefaultShortcut() { m_pushToTalk->restoreDefaultShortcut(); }

    void transcribed(QString text, QUuid generation);

signals:
    void changed();
    void modeSettingChanged();

private:
    QCoro::Task<void> runWatchdog(QUuid generation);
    QCoro::Task<void> prepare(QUuid generation);
    QCoro::Task<void> runFinish(QUuid generation);
    // The polish of the transcript through the relay, then its delivery.
    QCoro::Task<void> organize(QUuid generation);
    // The text shown as the result and handed to the delivery.
    void deliver(QString text);
    // The recording's microphone went or changed.
    void routeLost(QString message);
    // A result that says the sound server cannot be reached follows the server while it shows: once the
    // server answers again, a result without text closes and one with text says so.
    void awaitServer();
    void stopAwaitingServer();
    void serverMayBeBack();
    QCoro::Task<void> runCancelCleanup(QUuid generation, std::optional<VoiceHistory> entry);
    QCoro::Task<void> saveTranscript(QUuid generation, VoiceHistory entry);
    VoiceResult<void> cleanupAudio();
    QCoro::Task<VoiceResult<void>> saveDraft(VoiceHistory entry);
    QCoro::Task<void> noteDraftSave(QUuid generation, VoiceHistory entry);

    // A dictation started by the push-to-talk key.
    void startDictation();
    // The destination of a dictation begun before its field could be found (startDictation).
    QCoro::Task<void> settleDestination(QUuid generation, bool grabbed);
    // Where the dictation goes from now on, and its label.
    void setDestination(InputCapture capture);
    void shortPressed();
    void setPhase(VoicePhase phase);
    // The one place text changes: copied refers to the text it was set for.
    void takeText(QString text);
    void setMessage(LocalizedText message);
    bool current(const QUuid& generation) const { return m_token == generation; }
    bool working() const;
    void publish() { emit changed(); }

    Services m_services;
    Timing m_timing;

    VoicePhase m_phase = VoicePhase::Idle;
    QString m_text;
    bool m_copied = false;
    LocalizedText m_messageText;
    bool m_cancelPending = false;
    bool m_offersSettings = false;
    // The shown result's cause is the sound server: the microphones are watched until it answers.
    bool m_awaitingServer = false;
    QMetaObject::Connection m_serverObserver;
    // How the dictation ended where it left no text: its result's title.
    enum class Ending { NotStarted, Stopped, NothingHeard };
    Ending m_ending = Ending::NotStarted;
    LocalizedText m_recoveryMessageText;
    std::optional<QString> m_replyThreadID;
    LocalizedText m_destinationLabelText;

    QUuid m_token;
    std::optional<VoiceHistory> m_entry;
    QString m_mode = QStringLiteral("polish");
    bool m_overwrite = false;
    bool m_keepAudio = false;
    QString m_inputUID;

    // The service.
    WakeNotifier* m_sleepObserver = nullptr;

    PushToTalk* m_pushToTalk;
    DictationRecording* m_recording;
    DictationDelivery* m_delivery;
    PolishExchange* m_polish;
    PolishReconciliation* m_reconciliation;
};
