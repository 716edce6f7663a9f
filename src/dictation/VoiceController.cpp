/*
 * Runs a dictation from the key press to the delivered text and keeps its phase, text and message
 * for the views. begin() checks the conditions and enters Preparing, prepare() reaches Recording,
 * finish() and runFinish() lead through Transcribing to deliver(), in polish mode by way of
 * organize(). interrupt() ends a run but keeps its text, cancel() discards both. m_token names the
 * current run: the coroutines carry it as generation and check it after waiting, so giving m_token
 * a new value silences work still under way.
 */
#include "dictation/VoiceController.h"

#include "dictation/DictationSettings.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/PasteBoard.h"
#include "platform/ShortcutKeys.h"
#include "platform/WakeNotifier.h"
#include "platform/WaveFile.h"
#include "relay/RelayClient.h"
#include "reply/ReplyDrafts.h"

#include <QFile>
#include <QTimer>

#include <qcoro/qcorotimer.h>

// The switch has no default, so a compiler can warn when a new phase is not named here; a value
// outside the enumeration gives an empty string.
QString voicePhaseName(VoicePhase phase) {
    switch (phase) {
    case VoicePhase::Idle:
        return QStringLiteral("idle");
    case VoicePhase::Preparing:
        return QStringLiteral("preparing");
    case VoicePhase::Recording:
        return QStringLiteral("recording");
    case VoicePhase::Transcribing:
        return QStringLiteral("transcribing");
    case VoicePhase::Organizing:
        return QStringLiteral("organizing");
    case VoicePhase::Result:
        return QStringLiteral("result");
    }
    return {};
}

// Searches through voicePhaseName(), so the two directions cannot drift apart; a phase missing
// from this list would not be found by its name.
std::optional<VoicePhase> voicePhaseFromName(const QString& name) {
    for (VoicePhase phase : {VoicePhase::Idle, VoicePhase::Preparing, VoicePhase::Recording,
                             VoicePhase::Transcribing, VoicePhase::Organizing, VoicePhase::Result}) {
        if (voicePhaseName(phase) == name)
            return phase;
    }
    return std::nullopt;
}

VoiceController::VoiceController(Services services, Timing timing, QObject* parent)
    : QObject(parent), m_services(services), m_timing(timing), m_destinationLabelText(tx("文字暂存")),
      m_token(QUuid::createUuid()) {
    // m_phase goes in by reference: the gesture machine sees a change of phase at once, without
    // being told.
    m_pushToTalk = new PushToTalk({services.keys, services.preferences}, timing, m_phase, this);
    connect(m_pushToTalk, &PushToTalk::changed, this, &VoiceController::changed);
    connect(m_pushToTalk, &PushToTalk::startRequested, this, &VoiceController::startDictation);
    connect(m_pushToTalk, &PushToTalk::finishRequested, this, &VoiceController::finish);
    connect(m_pushToTalk, &PushToTalk::shortPressed, this, &VoiceController::shortPressed);
    connect(m_pushToTalk, &PushToTalk::holdEnded, this, &VoiceController::endHold);
    connect(m_pushToTalk, &PushToTalk::interruptRequested, this,
            [this](const QString& message) { interrupt(message); });

    m_recording = new DictationRecording({services.audio, services.local, services.models}, timing, this);
    connect(m_recording, &DictationRecording::changed, this, &VoiceController::changed);
    connect(m_recording, &DictationRecording::progress, this, &VoiceController::setMessage);
    // transcribed() drops partial texts as long as there is no entry to hold them.
    connect(m_recording, &DictationRecording::entryMade, this,
            [this](const VoiceHistory& entry) { m_entry = entry; });
    connect(m_recording, &DictationRecording::partial, this, &VoiceController::transcribed);
    connect(m_recording, &DictationRecording::failed, this,
            [this](const QString& message) { interrupt(message); });
    connect(m_recording, &DictationRecording::engineLost, this, [this] {
        // What was recognised so far is in the history (the interruption stores it as a draft); without any,
        // nothing is said to be kept.
        m_offersSettings = true;
        interrupt(tx("语音识别引擎连接中断，请重新录音；已识别的文字已存入历史。"),
                  tx("语音识别引擎连接中断，请重新录音。"));
    });
    connect(m_recording, &DictationRecording::routeLost, this, &VoiceController::routeLost);
    connect(m_recording, &DictationRecording::limitReached, this, &VoiceController::finish);

    m_delivery = new DictationDelivery({services.input, services.local, services.drafts, services.replies},
                                       timing, m_token, this);
    connect(m_delivery, &DictationDelivery::changed, this, &VoiceController::changed);
    connect(m_delivery, &DictationDelivery::message, this, &VoiceController::setMessage);

    m_polish = new PolishExchange(services.relay, services.local, services.preferences, this);
    m_reconciliation = new PolishReconciliation(services.local, services.relay, this);
    connect(m_reconciliation, &PolishReconciliation::inFlightChanged, this, &VoiceController::changed);
    // modeSetting() depends on whether there is a session, so signing in or out can change it
    // without a settings change.
    connect(&services.relay, &RelayClient::sessionChanged, this, &VoiceController::modeSettingChanged);
}

QString VoiceController::modeSetting() const {
    return effectiveVoiceMode(m_services.preferences, m_services.relay.hasSession());
}

VoiceController::~VoiceController() {
    stopAwaitingServer();
    // The child objects still exist here; QObject deletes them only after this body has run.
    m_recording->stopAudio();
}

bool VoiceController::working() const {
    return m_phase == VoicePhase::Preparing || m_phase == VoicePhase::Recording ||
           m_phase == VoicePhase::Transcribing || m_phase == VoicePhase::Organizing;
}

// Where a message changes along with the phase, m_phase is assigned directly and setMessage()
// publishes both at once.
void VoiceController::setPhase(VoicePhase phase) {
    m_phase = phase;
    publish();
}

void VoiceController::setText(QString text) {
    takeText(std::move(text));
    publish();
}

// Does not publish, so that callers can change more first. A new text has not been copied yet, and
// resultPreserved() relies on that flag.
void VoiceController::takeText(QString text) {
    m_text = std::move(text);
    m_copied = false;
}

void VoiceController::setMessage(LocalizedText message) {
    m_messageText = std::move(message);
    publish();
}

void VoiceController::start() {
    m_pushToTalk->start();
    m_services.input.start();
    // stop() deletes the observer; a second start() without a stop() in between adds no second
    // connection.
    if (!m_sleepObserver) {
        m_sleepObserver = new WakeNotifier(this);
        connect(m_sleepObserver, &WakeNotifier::sleeping, this,
                [this] { interrupt(tx("电脑进入睡眠，录音已停止。").displayString()); });
    }
    m_services.models.prepare();
}

void VoiceController::stop() {
    m_pushToTalk->resetShortcutGesture();
    interrupt();
    // Comes after interrupt(), which may itself have begun to wait for the sound server.
    stopAwaitingServer();
    // interrupt() renews the token only while work is under way. In the Result phase a receipt may
    // still be on its way to confirmation, and its answer must not deliver text after the stop.
    m_token = QUuid::createUuid();
    m_services.models.stopEngine();
    m_recording->dropEngine();
    m_delivery->stopWatch();
    m_pushToTalk->stop();
    delete m_sleepObserver;
    m_sleepObserver = nullptr;
    m_services.input.stop();
}

VoiceController::InputCapture VoiceController::captureInput(std::optional<ReplyCapture> replyTo,
                                                            bool keyboardGrabbed) {
    return m_delivery->destination(DictationDelivery::Moment::Begin, std::move(replyTo), keyboardGrabbed);
}

void VoiceController::begin(InputCapture capture) {
    if (m_delivery->filling())
        return;
    // A new dictation starts only from rest; a press during a running one changes nothing here.
    if (m_phase != VoicePhase::Idle && m_phase != VoicePhase::Result)
        return;
    if (m_cancelPending || audioCleanupPending()) {
        setMessage(tx("请先重试清理录音。"));
        return;
    }
    // Text that is neither in the history nor copied blocks the start, because takeText() below
    // would lose it. resultPreserved() has then set the message itself.
    if (!resultPreserved())
        return;
    stopAwaitingServer();
    m_offersSettings = false;
    m_ending = Ending::NotStarted;

    m_recoveryMessageText = {};
    m_delivery->stopWatch();
    // From here on, answers still expected for the previous dictation no longer pass current().
    m_token = QUuid::createUuid();
    const QUuid generation = m_token;
    m_delivery->resetFill();
    takeText(QString());
    m_messageText = {};
    m_entry.reset();
    // No field yet, where one may still show: the held combination hides the focused one, or the desktop's
    // accessibility switch was off and is being set (where it starts the bus nothing was read yet, and
    // applications that put their fields on the bus once it is on have not done so yet).
    const bool grabbed = capture.keyboardGrabbed;
    const bool unsettled = !capture.reply && capture.failure == CodexInputError::Focus &&
                           (grabbed || m_services.input.switching());
    // capture is moved away here, so grabbed and unsettled had to be worked out before.
    setDestination(std::move(capture));

    Defaults& defaults = m_services.preferences;
    // The settings are read once per dictation: a change made during the recording counts from the
    // next one.
    m_mode = modeSetting();
    m_overwrite = Setting::voiceOverwrite.value(defaults);
    m_keepAudio = Setting::voiceKeepAudio.value(defaults);
    m_inputUID = Setting::voiceInputUID.value(defaults);

    // The refusals from here on end in Result without text, and m_ending, set above, gives them
    // the title of a recording that never started.
    if (!m_services.local.available()) {
        const QString error = m_services.local.errorText();
        m_phase = VoicePhase::Result;
        setMessage(error.isEmpty() ? tx("本地保存不可用。") : LocalizedText::fromRaw(error));
        return;
    }
    if (!m_services.models.ready()) {
        m_phase = VoicePhase::Result;
        m_offersSettings = true;
        const std::optional<QString> damaged = m_services.models.damagedFile();
        setMessage(damaged ? tx("模型文件 {0} 已损坏，请在语音设置重新准备本地模型。", *damaged)
                           : tx("请先在语音设置准备本地模型。"));
        return;
    }
    // Asked before the recording, so that nobody dictates a text that cannot be polished.
    // organize() asks again, as the session may end in the meantime.
    if (m_mode == QStringLiteral("polish") && !m_services.relay.hasSession()) {
        m_phase = VoicePhase::Result;
        setMessage(tx("整理文字需要登录 Marlune；也可在设置中选择“本地转写”。"));
        return;
    }
    m_phase = VoicePhase::Preparing;
    setMessage(tx("准备录音…"));
    runWatchdog(generation);
    prepare(generation);
    // The coroutine runs up to its first real wait before prepare() returns, so a quick failure
    // may already have left Preparing.
    if (unsettled && m_phase == VoicePhase::Preparing)
        settleDestination(generation, grabbed);
}

// With text the title names where it goes; without, m_ending tells why there is none.
LocalizedText VoiceController::resultTitleText() const {
    if (!m_text.isEmpty())
        return m_destinationLabelText;
    switch (m_ending) {
    case Ending::NotStarted:
        return tx("未开始录音");
    case Ending::Stopped:
        return tx("录音已停止");
    case Ending::NothingHeard:
        return tx("没有识别到文字");
    }
    return m_destinationLabelText;
}

void VoiceController::setDestination(InputCapture capture) {
    // A reply draft takes precedence over a field of another application. Label and id are read
    // before the moves at the end.
    m_replyThreadID = capture.reply ? std::optional<QString>(capture.reply->draft.id) : std::nullopt;
    if (capture.reply)
        m_destinationLabelText = tx("当前话题草稿");
    else if (capture.external)
        m_destinationLabelText = LocalizedText::fromRaw(capture.external->appName);
    else
        m_destinationLabelText = tx("文字暂存");
    m_delivery->setDestination(std::move(capture.external), std::move(capture.reply), capture.failure);
}

// Is not cancelled when the recording starts: it sleeps to the end and then finds another phase or
// token. The QPointer covers a controller deleted in the meantime.
QCoro::Task<void> VoiceController::runWatchdog(QUuid generation) {
    QPointer<VoiceController> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(m_timing.watchdogMs));
    if (self && self->current(generation) && self->m_phase == VoicePhase::Preparing)
        self->interrupt(tx("录音准备超时，请检查麦克风后重试。").displayString());
}

QCoro::Task<void> VoiceController::prepare(QUuid generation) {
    QPointer<VoiceController> self(this);
    // Handed to the recording so that it can ask, between its own steps, whether this dictation is
    // still wanted. It copies self and generation and so holds no reference into the caller.
    auto preparing = [self, generation] {
        return self && self->current(generation) && self->m_phase == VoicePhase::Preparing;
    };
    const VoiceResult<DictationRecording::Started> started =
        co_await m_recording->start(generation, m_inputUID, m_keepAudio, preparing);
    if (!self)
        co_return;
    if (!started) {
        // A dictation already replaced or cancelled fails silently; its message would cover that
        // of the newer state.
        if (current(generation)) {
            m_offersSettings = true;
            interrupt(tx("无法开始录音：{0}", started.error().errorDescription()).displayString());
        }
        co_return;
    }
    switch (started->outcome) {
    case DictationRecording::Started::Outcome::Recording:
        m_phase = VoicePhase::Recording;
        setMessage(tx("正在使用：{0}", started->device));
        break;
    case DictationRecording::Started::Outcome::Dropped:
        break;
    }
}

void VoiceController::routeLost(QString message) {
    m_offersSettings = true;
    // The wording is chosen here because interrupt() with a plain message shows it unchanged, with
    // or without text.
    if (!m_text.isEmpty())
        message = tx("{0}已识别文字已保留。", message).displayString();
    interrupt(message);
}

void VoiceController::finish() {
    // The key, its release and the time limit all lead here; once one of them has ended the
    // recording, the others have no effect.
    if (m_phase != VoicePhase::Recording)
        return;
    const QUuid generation = m_token;
    m_recording->stopAudio();
    m_phase = VoicePhase::Transcribing;
    setMessage(tx("本地转写…"));
    runFinish(generation);
}

QCoro::Task<void> VoiceController::runFinish(QUuid generation) {
    QPointer<VoiceController> self(this);
    const QString failure = tx("转写失败，已识别文字仍可复制。").displayString();
    // Held for the length of the request: an interruption or a cancel may drop the recording's own
    // pointer meanwhile.
    std::shared_ptr<VoiceEngine> engine = m_recording->engine();
    // No co_await inside a conditional expression: GCC 12 destroys its temporaries too early.
    VoiceResult<QString> transcript =
        VoiceError::make(VoiceError::Kind::ExecutableNotLoadable, QStringLiteral("no engine"));
    // Without an engine the error prepared above stays and takes the path of a failed request.
    if (engine)
        transcript = co_await engine->request(QStringLiteral("finalize"));
    if (!self)
        co_return;
    if (!transcript) {
        if (current(generation))
            interrupt(failure);
        co_return;
    }
    if (!current(generation))
        co_return;
    m_recording->dropEngine();
    const QString text = *transcript;
    const bool heard = !text.trimmed().isEmpty();
    // A blank final text does not replace what the partial texts have brought: m_text and the
    // entry's raw text stay.
    if (heard)
        setText(text);
    if (m_entry) {
        if (heard)
            m_entry->raw = text;
        m_entry->state = VoiceHistory::State::Draft;
        // The draft is stored before polishing, so a failed organize() still leaves the raw text
        // in the history. saveDraft() receives a copy, which outlives a reset of m_entry during
        // the wait.
        VoiceResult<void> saved = co_await saveDraft(*m_entry);
        if (!self)
            co_return;
        if (!saved) {
            if (current(generation))
                interrupt(failure);
            co_return;
        }
        if (!current(generation))
            co_return;
    }
    // cleanupAudio() decides by the entry's raw text whether the recording is kept, so it runs
    // after that text was filled in.
    if (!cleanupAudio()) {
        interrupt(failure);
        co_return;
    }
    if (!heard) {
        m_phase = VoicePhase::Result;
        m_ending = Ending::NothingHeard;
        setMessage(tx("没有识别到可用文字。"));
    } else if (m_mode == QStringLiteral("raw")) {
        deliver(text);
    } else {
        co_await organize(generation);
    }
}

void VoiceController::deliver(QString text) {
    if (m_delivery->filling())
        return;
    takeText(text);
    m_phase = VoicePhase::Result;
    m_delivery->setFilled(false);
    // Published with the delivery's first message (it comes at once), not before it: the views never show the
    // result beside the message of the step before.
    const bool polished = m_mode == QStringLiteral("polish") && m_entry && m_entry->result == text;
    // Only the entry's own result counts as polished: useRawOnce() brings raw text through here in
    // polish mode too.
    m_delivery->deliver(std::move(text), polished, m_overwrite);
    publish();
}

QCoro::Task<void> VoiceController::organize(QUuid generation) {
    QPointer<VoiceController> self(this);
    RelayClient& relay = m_services.relay;
    // A copy, because m_entry may change during the waits; it also serves as the expected state
    // when the result is stored.
    const std::optional<VoiceHistory> copy = m_entry;
    const std::optional<RelaySession> session = relay.session();
    if (!copy || !session) {
        m_phase = VoicePhase::Result;
        setMessage(tx("请登录后重新选择整理；原文已保留。"));
        co_return;
    }
    // Kept from the start, so that sameSession() can later tell whether somebody signed out or
    // changed the account while the answer was awaited.
    const QString token = session->token;
    const QString email = session->email;
    const QString endpoint = session->endpoint;
    m_phase = VoicePhase::Organizing;
    setMessage(tx("整理文字…"));

    // Shared by the failures before the result is stored: the raw text comes back as the result,
    // unless another run has taken over.
    auto failed = [this, self, generation, copy](const QString& description) {
        if (!self || !current(generation))
            return;
        m_phase = VoicePhase::Result;
        takeText(copy->raw);
        setMessage(tx("整理失败，未确认送达不扣费。{0}", description));
    };

    const Result<PolishExchange::Polished, PolishExchange::Failure> answer =
        co_await m_polish->polish(copy->raw, token);
    if (!self)
        co_return;
    if (!answer) {
        failed(answer.error().description);
        co_return;
    }
    const PolishExchange::Polished& polished = *answer;
    VoiceHistory updated = *copy;
    updated.result = polished.text;
    updated.state = VoiceHistory::State::Ready;
    updated.receipt = polished.receipt;
    updated.owner = email;
    updated.endpoint = endpoint;
    updated.digest = polished.digest;
    // The entry is replaced only if the history still holds it as copied; false means it was
    // deleted or changed meanwhile. The receipt is confirmed further down only for a result that
    // was stored here.
    VoiceResult<bool> stored = co_await m_services.local.update(updated, *copy);
    if (!self)
        co_return;
    if (!stored) {
        failed(stored.error().errorDescription());
        co_return;
    }
    if (!*stored) {
        failed(tx("原历史已删除或更新，整理结果未保存。").displayString());
        co_return;
    }
    // Checked after storing: a dictation interrupted during the polishing still gets its result
    // into the history, but no longer touches the views and confirms nothing here.
    if (!current(generation))
        co_return;
    m_entry = updated;
    takeText(polished.text);
    m_phase = VoicePhase::Result;
    setMessage(tx("结果已保存在本机。"));

    RelayResult<PolishReceipt> confirmed = co_await m_polish->confirm(polished.receipt, polished.digest);
    if (!self)
        co_return;
    if (!confirmed) {
        if (current(generation))
            setMessage(tx("送达结算状态待核对，完整结果已保存，可复制。"));
    } else if (m_polish->sameSession(token)) {
        // The digest goes once the delivery is settled. The expected state is now updated, so an
        // entry deleted since then is not written back.
        VoiceHistory delivered = updated;
        delivered.state = VoiceHistory::State::Delivered;
        delivered.digest.reset();
        VoiceResult<bool> replaced = co_await m_services.local.update(delivered, updated);
        if (!self)
            co_return;
        if (!replaced) {
            if (current(generation))
                setMessage(tx("送达结算状态待核对，完整结果已保存，可复制。"));
        } else {
            // The entry in memory follows only if the store took the change and m_entry is still
            // the one written above.
            if (*replaced && current(generation) && m_entry == updated)
                m_entry = delivered;
            co_await relay.refresh();
            if (!self)
                co_return;
        }
    }
    // Reached after a failed confirmation too: the text is stored and only the settlement is open.
    // After a change of session nothing is filled in, and the text stays in the result.
    if (current(generation) && m_polish->sameSession(token))
        deliver(polished.text);
}

QCoro::Task<VoiceResult<void>> VoiceController::saveDraft(VoiceHistory entry) {
    // The store keeps only entries with recognised text.
    if (entry.raw.isEmpty())
        co_return VoiceResult<void>();
    co_return co_await m_services.local.update(std::move(entry));
}

// A message given is used with and without text; otherwise the wording depends on whether
// recognised text was kept.
void VoiceController::interrupt(std::optional<QString> message) {
    if (message)
        interrupt(LocalizedText::fromRaw(*message), LocalizedText::fromRaw(*message));
    else
        interrupt(tx("录音中断，已有文字已保留。"), tx("录音中断。"));
}

void VoiceController::interrupt(const LocalizedText& withText, const LocalizedText& withoutText) {
    // Stands before the check for work, so that even an interruption at rest, such as the computer
    // going to sleep, asks for a fresh press.
    m_pushToTalk->requireRelease();

    if (!working())
        return;
    // Renewed before anything is stopped: whatever the stops below wake up already belongs to a
    // past generation.
    m_token = QUuid::createUuid();
    m_recording->stopAudio();
    m_services.models.stopEngine();
    m_recording->dropEngine();
    std::optional<LocalizedText> failure;
    const bool kept = m_entry && !m_entry->raw.isEmpty();
    if (kept) {
        m_entry->state = VoiceHistory::State::Draft;
        // Gets the new token, since its message belongs to the result now shown and lapses with
        // the next dictation.
        noteDraftSave(m_token, *m_entry);
    }
    if (!cleanupAudio())
        failure = tx("录音清理失败，请重试清理；当前文字仍可复制。");
    // Must read m_phase before the next line overwrites it: Preparing means that no recording had
    // begun.
    m_ending = m_phase == VoicePhase::Preparing ? Ending::NotStarted : Ending::Stopped;
    m_phase = VoicePhase::Result;
    // A failed cleanup outranks both wordings, because it asks the user to act.
    setMessage(failure ? *failure : kept ? withText : withoutText);
    if (m_recording->serverMissing())
        awaitServer();
}

void VoiceController::awaitServer() {
    // One wait at a time: a second connection or watch() would not be undone by the single
    // stopAwaitingServer().
    if (m_awaitingServer)
        return;
    m_awaitingServer = true;
    m_serverObserver =
        connect(&m_services.audio, &AudioInput::devicesChanged, this, &VoiceController::serverMayBeBack);
    // Watched, the input connects to a server that appears and lists it: devicesChanged tells.
    m_services.audio.watch();
}

void VoiceController::stopAwaitingServer() {
    if (!m_awaitingServer)
        return;
    m_awaitingServer = false;
    // Only this connection is cut, by its stored handle; other listeners of the same signal are
    // left alone.
    disconnect(m_serverObserver);
    m_services.audio.unwatch();
}

void VoiceController::serverMayBeBack() {
    if (m_phase != VoicePhase::Result) {
        stopAwaitingServer();
        return;
    }
    if (!m_services.audio.devices())
        return; // still gone
    stopAwaitingServer();
    // The settings no longer help: the cause has gone.
    m_offersSettings = false;
    // With no text and nothing pending the result held only the error, so it closes by itself. The
    // conditions match those of dismissResult(), which therefore does not turn back.
    if (m_text.isEmpty() && !m_cancelPending && !audioCleanupPending() && !filling()) {
        dismissResult();
        return;
    }
    setMessage(m_text.isEmpty() ? tx("声音服务器已恢复，可以重新录音。")
                                : tx("声音服务器已恢复，可以重新录音；已识别的文字已保留。"));
}

// interrupt() does not wait for this. The entry is saved whatever happens next; only the message
// depends on the generation.
QCoro::Task<void> VoiceController::noteDraftSave(QUuid generation, VoiceHistory entry) {
    QPointer<VoiceController> self(this);
    VoiceResult<void> saved = co_await m_services.local.update(std::move(entry));
    // A failed recording cleanup keeps its own message, which asks for the retry.
    if (!saved && self && current(generation) && !audioCleanupPending())
        setMessage(tx("草稿保存失败；当前文字仍可复制。"));
}

void VoiceController::cancel() {
    // Also goes on when an earlier cancel could not clean up: calling again is the retry.
    if (!working() && !m_cancelPending)
        return;
    // A retry comes from Result and keeps the ending noted by the first call.
    if (working())
        m_ending = m_phase == VoicePhase::Preparing ? Ending::NotStarted : Ending::Stopped;
    m_token = QUuid::createUuid();
    const QUuid generation = m_token;
    m_recording->stopAudio();
    if (const std::shared_ptr<VoiceEngine> engine = m_recording->engine()) {
        // Without its callback the engine delivers no more partial texts, even if it is kept
        // running.
        engine->setPartial({});
        if (engine->isLoaded() && engine->isRunning()) {
            // A running engine is reset and stays loaded for the next dictation; it is stopped
            // only if it does not take the command.
            if (!engine->send(QStringLiteral("reset")))
                m_services.models.stopEngine();
        }
    }
    if (m_services.models.loading())
        m_services.models.stopEngine();
    m_recording->dropEngine();
    // Stays set until file and history entry are gone, and blocks begin() and dismissResult()
    // until then.
    m_cancelPending = true;
    publish();
    if (!m_recording->removeFile()) {
        m_phase = VoicePhase::Result;
        setMessage(tx("已停止录音，本地清理失败，请重试清理。"));
        return;
    }
    runCancelCleanup(generation, m_entry);
}

QCoro::Task<void> VoiceController::runCancelCleanup(QUuid generation, std::optional<VoiceHistory> entry) {
    QPointer<VoiceController> self(this);
    // Partial texts may already have been saved as a draft, so discarding the dictation includes
    // its history entry.
    if (entry) {
        QSet<QUuid> ids;
        ids.insert(entry->id);
        VoiceResult<void> removed = co_await m_services.local.remove(ids);
        // m_cancelPending is left as it is here: a newer cancel() has its own cleanup and clears
        // it.
        if (!self || !current(generation))
            co_return;
        if (!removed) {
            m_phase = VoicePhase::Result;
            setMessage(tx("已停止录音，本地清理失败，请重试清理。"));
            co_return;
        }
    }
    m_cancelPending = false;
    m_recording->forgetFile();
    m_entry.reset();
    takeText(QString());
    m_delivery->clearDestination();
    m_replyThreadID.reset();
    setPhase(VoicePhase::Idle);
}

// A key released before the recording began has nothing to transcribe, so the dictation is
// discarded. In the later phases the release has no effect.
void VoiceController::endHold() {
    if (m_phase == VoicePhase::Recording)
        finish();
    else if (m_phase == VoicePhase::Preparing)
        cancel();
}

void VoiceController::dismissResult() {
    if (m_phase != VoicePhase::Result || filling() || m_cancelPending || audioCleanupPending())
        return;
    if (!resultPreserved())
        return;
    stopAwaitingServer();
    // A polished text whose receipt is still being confirmed must not be filled in after its
    // result was dismissed.
    m_token = QUuid::createUuid();
    m_delivery->stopWatch();
    m_delivery->clearDestination();
    m_replyThreadID.reset();
    m_entry.reset();
    takeText(QString());
    m_messageText = {};
    m_delivery->setFilled(false);
    setPhase(VoicePhase::Idle);
}

bool VoiceController::resultPreserved() {
    // Outside Result, without text or once copied, nothing can be lost.
    if (m_phase != VoicePhase::Result || m_text.isEmpty() || m_copied)
        return true;
    if (m_entry) {
        const QList<VoiceHistory> history = m_services.local.history();
        for (const VoiceHistory& stored : history) {
            if (stored.id != m_entry->id)
                continue;
            // The text shown must match what is stored, raw or polished; an entry with the right
            // id but another text does not preserve it.
            if (m_text == stored.raw || (stored.result && m_text == *stored.result))
                return true;
            break;
        }
    }
    setMessage(tx("当前文字未保存在历史，请先复制妥善保留，再收起或开始下一次录音。"));
    return false;
}

void VoiceController::resetInput(std::function<void(VoiceController&)> restart) {
    if (filling()) {
        m_recoveryMessageText = tx("正在核对填入结果，请稍后重置，避免重复粘贴。");
        publish();
        return;
    }
    // The advice to let go of the shortcut only where a key is held: a restart from the menu holds none.
    const bool keyHeld = m_services.keyboard.anyKeyDown().value_or(false);
    stop();
    m_pushToTalk->resetCapture();
    m_services.keyboard.close();
    // The capture side starts afresh too: the next recording connects to the sound server anew.
    m_services.audio.reconnect();
    // A restart passed in replaces start() and has to bring the parts stopped above back up
    // itself.
    if (restart)
        restart(*this);
    else
        start();
    m_pushToTalk->setEventText(tx("语音输入已重置；请松开快捷键后重新按下。"));
    // stop() does not clear a pending cancel or cleanup, so the message still points to the retry.
    m_recoveryMessageText = m_cancelPending || audioCleanupPending()
                                ? tx("语音输入已重新启动；录音清理仍需重试，当前文字已保留。")
                            : keyHeld ? tx("语音输入已重置。历史、词库和快捷键设置保留；请松开快捷键后再试。")
                                      : tx("语音功能已重新启动。历史、词库和快捷键设置保留。");
    publish();
}

bool VoiceController::updateBusy() const {
    const bool quiet = (m_phase == VoicePhase::Idle || m_phase == VoicePhase::Result) && !m_cancelPending &&
                       !audioCleanupPending() && !filling() && m_services.drafts.sending().isEmpty() &&
                       m_services.drafts.questionReplies().sending().isEmpty();
    return !quiet;
}

// False means that the update has to wait: work under way, text that exists nowhere else, or
// drafts that could not be written.
bool VoiceController::preserveForUpdate() {
    if (updateBusy() || !resultPreserved())
        return false;
    if (!m_services.drafts.sending().isEmpty() || !m_services.drafts.persist())
        return false;
    ReplyDrafts& questions = m_services.drafts.questionReplies();
    if (!questions.sending().isEmpty())
        return false;
    return questions.persist();
}

bool VoiceController::canFillCurrentInput() const {
    return m_phase == VoicePhase::Result && !m_text.isEmpty() && !filled() && !filling() &&
           !fillUnconfirmed() && !m_cancelPending && !audioCleanupPending() && !fillUnavailable();
}

bool VoiceController::canUseRawOnce() const {
    // Not after a confirmed fill either: the raw text would land beside the polished one.
    if (m_phase != VoicePhase::Result || filled() || filling() || fillUnconfirmed() || m_cancelPending ||
        audioCleanupPending())
        return false;
    if (m_mode != QStringLiteral("polish") || !m_entry || m_entry->raw.isEmpty())
        return false;
    // Without a destination, the raw text is offered only while another text is shown; otherwise
    // nothing would change.
    return m_delivery->hasDestination() || m_text != m_entry->raw;
}

void VoiceController::copy(PasteBoard& pasteBoard) {
    if (m_text.isEmpty())
        return;
    // A copy that fails leaves the text unpreserved, so it still blocks the next dictation if the
    // history lacks it.
    m_copied = pasteBoard.setText(m_text);
    publish();
}

void VoiceController::useRawOnce() {
    if (!canUseRawOnce() || !m_entry)
        return;
    // Keeps an organize() still waiting for its confirmation from delivering the polished text
    // after the raw one.
    m_token = QUuid::createUuid();
    m_delivery->stopWatch();
    deliver(m_entry->raw);
}

void VoiceController::fillCurrentInput() {
    if (!canFillCurrentInput())
        return;
    InputCapture capture = m_delivery->destination(DictationDelivery::Moment::Refill);
    if (!capture.reply && !capture.external && capture.failure == CodexInputError::NoAccessibilityBus) {
        // Clicking into a field cannot help: say what is missing and what still works.
        m_delivery->noteBusMissing();
        setMessage(DictationDelivery::busMissingText());
        return;
    }
    if (!capture.reply && !capture.external) {
        setMessage(tx("{0}请先点选输入框，再点“自动填入”；也可复制文字。",
                      codexInputErrorText(capture.failure.value_or(CodexInputError::Focus)).displayString()));
        return;
    }
    m_delivery->stopWatch();
    setDestination(std::move(capture));
    // A new delivery into a reply draft inserts at the captured selection, never over the whole draft.
    m_overwrite = false;
    deliver(m_text);
}

void VoiceController::retryAudioCleanup() {
    setMessage(cleanupAudio() ? tx("录音已清理；文字仍保留。")
                              : tx("录音清理失败，请重试清理；当前文字仍可复制。"));
}

// The recording is kept only if the setting asks for it and there is recognised text: with the
// setting on but an empty raw text, the argument is false.
VoiceResult<void> VoiceController::cleanupAudio() {
    return m_recording->cleanupAudio(m_keepAudio && m_entry && !m_entry->raw.isEmpty());
}

void VoiceController::startDictation() {
    begin(captureInput(std::nullopt, m_pushToTalk->holdsKeyboard()));
}

QCoro::Task<void> VoiceController::settleDestination(QUuid generation, bool grabbed) {
    QPointer<VoiceController> self(this);
    // The field is looked for again while the recording prepares, once the switch is set, and becomes the
    // destination when found: the application may not have reported yet that the grab took its field's focus,
    // or may put its fields on the bus only now.
    const CodexInputResult<CodexInputTarget> target = co_await m_services.input.captureSettled(grabbed);
    // working() rather than Preparing alone: a field found late still counts while recording,
    // transcribing or polishing, as nothing has been delivered yet.
    if (!self || !current(generation) || !working())
        co_return;
    InputCapture capture;
    if (target)
        capture.external = *target;
    else if (target.error() != CodexInputError::Focus)
        capture.failure = target.error(); // what keeps the field out says so (no accessibility bus, say)
    else
        co_return;
    setDestination(std::move(capture));
    publish();
}

void VoiceController::shortPressed() {
    m_services.shortPress.shortPress();
}

void VoiceController::transcribed(QString text, QUuid generation) {
    // An unchanged partial text is dropped before it causes another write to the history.
    if (!current(generation) || m_phase != VoicePhase::Recording || text.isEmpty() || text == m_text ||
        !m_entry)
        return;
    m_entry->raw = text;
    setText(text);
    saveTranscript(generation, *m_entry);
}

QCoro::Task<void> VoiceController::saveTranscript(QUuid generation, VoiceHistory entry) {
    QPointer<VoiceController> self(this);
    VoiceResult<void> saved = co_await m_services.local.update(std::move(entry));
    // Recording on without a stored draft would risk the text, so the dictation ends. After the
    // recording phase runFinish() saves the entry itself and reports its own failure.
    if (!saved && self && current(generation) && m_phase == VoicePhase::Recording)
        interrupt(tx("草稿保存失败，当前文字仍可复制。").displayString());
}
