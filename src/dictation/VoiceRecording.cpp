/*
 * Runs the audio side of a dictation: picks the input, records it to a wave file and feeds it to
 * the recognition engine. record() makes the file, then starts the capture, and only then sets the
 * phase to Recording, which the handlers check before they act. From there collected() takes the
 * samples, partialTick() asks for interim text, transcribed() stores it and routeChanged() watches
 * the device. Work for one dictation carries its generation, so late events of an earlier one are
 * dropped. stopAudio() ends the capture, and cleanupAudio() decides whether the file stays.
 */
#include "dictation/VoiceController.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/WaveFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cmath>

namespace {

// Microphone problems get the kind ModelUnavailable here as well; the detail string tells the
// cases apart.
VoiceError textError(LocalizedText text, QString detail) {
    return VoiceError::withText(VoiceError::Kind::ModelUnavailable, 0, std::move(text), std::move(detail));
}

// An empty inputUID means the default device. If that is unknown too, id stays empty and no device
// is accepted. A device whose format cannot be read still gives a route, with rate and channels 0,
// which record() refuses.
std::optional<VoiceInputRoute> routeOf(AudioInput& audio, const QString& inputUID) {
    const std::optional<QList<AudioDevice>> devices = audio.devices();
    if (!devices)
        return std::nullopt;
    const QString id = inputUID.isEmpty() ? audio.defaultDeviceId().value_or(QString()) : inputUID;
    for (const AudioDevice& device : *devices) {
        if (device.id != id || id.isEmpty())
            continue;
        const std::optional<AudioFormat> format = audio.format(id);
        VoiceInputRoute route{device.id, device.name, format ? double(format->sampleRate) : 0.0,
                              format ? format->channels : 0};
        return route;
    }
    return std::nullopt;
}

} // namespace

// Compares the route a recording started with to the one found now; no value means it can go on.
// The first cause found wins: device gone, other device, other format, capture stopped. The same
// microphone going from 48000 to 16000 Hz gives the format message even if the capture has stopped
// too.
std::optional<QString> VoiceInputRoute::interruption(const std::optional<VoiceInputRoute>& after,
                                                     bool running) const {
    LocalizedText first;
    if (!after)
        first = tx("麦克风“{0}”已不可用。", name);
    else if (after->uid != uid)
        first = tx("麦克风已从“{0}”切换为“{1}”，本次录音已停止。", name, after->name);
    else if (!(after->sampleRate == sampleRate) || after->channels != channels)
        first = tx("麦克风“{0}”的音频格式发生变化，本次录音已停止。", name);
    else if (!running)
        first = tx("麦克风“{0}”的音频采集已停止。", name);
    else
        return std::nullopt;
    return first.displayString() + tx("请在语音设置确认麦克风后重新录音。").displayString();
}

// If the dictation ends during one of the waits, this returns success without recording, as there
// is no error left to report. Success alone therefore does not mean that recording has begun; the
// phase tells.
QCoro::Task<VoiceResult<void>> VoiceController::record(QUuid generation) {
    QPointer<VoiceController> self(this);
    AudioInput& audio = m_services.audio;
    const std::optional<QList<AudioDevice>> devices = audio.devices();
    if (!devices)
        co_return textError(tx("没有可用的麦克风，请在语音设置重新选择。"),
                            QStringLiteral("device list unreadable"));
    // Without this check a chosen but missing device would get the general message below instead
    // of one that names the choice as the cause.
    if (!m_inputUID.isEmpty()) {
        bool listed = false;
        for (const AudioDevice& device : *devices)
            listed = listed || device.id == m_inputUID;
        if (!listed)
            co_return textError(tx("所选麦克风不可用，请在设置重新选择。"),
                                QStringLiteral("device not listed"));
    }
    const std::optional<VoiceInputRoute> route = routeOf(audio, m_inputUID);
    if (!route)
        co_return textError(tx("没有可用的麦克风，请在语音设置重新选择。"),
                            QStringLiteral("no device resolves"));
    if (!(route->sampleRate > 0) || route->channels <= 0)
        co_return textError(tx("麦克风的音频格式不受支持。"), QStringLiteral("rate or channels 0"));

    const QUuid id = QUuid::createUuid();
    const QString name =
        QStringLiteral("recording-") + id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".wav");
    const QString path = QDir(m_services.local.directory()).filePath(name);
    // Set before the file exists, so that cleanupAudio() can find the file even if a later step
    // fails.
    m_audioPath = path;
    WaveFile::Made made = co_await WaveFile::create(path);
    // The controller may have been destroyed during the wait, so no member may be touched before
    // this check.
    if (!self)
        co_return VoiceResult<void>();
    const bool still = current(generation) && m_phase == VoicePhase::Preparing;
    if (!made.file) {
        co_return still ? VoiceResult<void>(VoiceError::posix(made.error, QStringLiteral("recording file")))
                        : VoiceResult<void>();
    }
    if (!still) {
        // The dictation ended while the file was made: it was not there for the teardown to delete.
        made.file->close();
        QFile::remove(path);
        co_return VoiceResult<void>();
    }
    m_audioFile = std::move(made.file);
    connect(m_audioFile.get(), &WaveFile::failed, this, [this, generation] {
        if (current(generation) && m_phase == VoicePhase::Recording)
            interrupt(tx("录音中断，已保存文字可在历史找回。").displayString());
    });

    VoiceHistory entry;
    // The entry shares its id with the file name. It refers to the file only if audio is to be
    // kept; otherwise cleanupAudio() deletes the recording.
    entry.id = id;
    entry.at = VoiceHistory::secondsSinceReference(Clock::shared().now());
    entry.state = VoiceHistory::State::Recording;
    if (m_keepAudio)
        entry.audio = name;
    m_entry = entry;

    AudioInput::Started started =
        co_await audio.start(route->uid, AudioFormat{int(route->sampleRate), route->channels});
    if (!self)
        co_return VoiceResult<void>();
    if (!current(generation) || m_phase != VoicePhase::Preparing) {
        // The capture started for a dictation that is over. It has not been stored in m_capture,
        // so stopAudio() could not reach it.
        if (started.capture)
            started.capture->stop();
        co_return VoiceResult<void>();
    }
    if (!started.capture)
        co_return VoiceError::posix(EIO, started.error);
    m_capture = std::move(started.capture);
    AudioCapture* capture = m_capture.get();
    connect(capture, &AudioCapture::samples, this,
            [this, generation](const QList<qint16>& samples) { collected(samples, generation); });
    connect(capture, &AudioCapture::stateChanged, this,
            [this, generation, capture] { routeChanged(generation, capture); });
    m_devicesObserver = connect(&audio, &AudioInput::devicesChanged, this,
                                [this, generation, capture] { routeChanged(generation, capture); });

    // Until this line the phase check makes the handlers connected above ignore their events;
    // routeChanged() also waits for m_route.
    m_phase = VoicePhase::Recording;
    setMessage(tx("正在使用：{0}", route->name));
    m_route = route;
    m_partialTimer.start();
    co_return VoiceResult<void>();
}

void VoiceController::collected(QList<qint16> samples, QUuid generation) {
    if (!current(generation) || m_phase != VoicePhase::Recording || samples.isEmpty())
        return;
    double sum = 0;
    for (qint16 s : std::as_const(samples)) {
        const double v = double(s) / 32768.0;
        sum += v * v;
    }
    // The root mean square of the block, times 8 and capped at 1. A steady 2048 is 0.0625 of full
    // scale and gives 0.5; a steady 4096 already gives 1. Empty blocks have returned above, so the
    // divisor is at least 1.
    m_level = std::min(1.0, 8.0 * std::sqrt(sum / double(samples.size())));
    publish();
    if (m_audioFile)
        m_audioFile->append(samples);
    // The last slice may be shorter: 2 * kFeedSlice + 10 samples are sent as three. Without an
    // engine the samples still go to the file.
    for (qsizetype from = 0; from < samples.size(); from += kFeedSlice) {
        if (!m_engine)
            continue;
        const QList<qint16> slice = samples.mid(from, kFeedSlice);
        if (!m_engine->send(QStringLiteral("feed"), slice)) {
            interrupt(tx("录音中断，已保存文字可在历史找回。").displayString());
            return;
        }
    }
}

void VoiceController::partialTick() {
    if (m_phase != VoicePhase::Recording)
        return;
    const double now = VoiceHistory::secondsSinceReference(Clock::shared().now());
    // Time counts from the entry's creation, just before the capture is started. With a limit of
    // 60, an entry made at 1000 finishes on the first tick at or after 1060, and that tick
    // requests no partial text.
    if (m_entry && now - m_entry->at >= m_timing.maxRecordingSeconds) {
        finish();
        return;
    }
    if (m_engine && !m_engine->send(QStringLiteral("partial")))
        interrupt(tx("语音识别引擎连接中断，请重新录音；已有文字已保留。").displayString());
}

// An empty result does not wipe the words recognised so far, and a repeated one causes no second
// save. New text clears the copied mark, because what was copied is now out of date.
void VoiceController::transcribed(QString text, QUuid generation) {
    if (!current(generation) || m_phase != VoicePhase::Recording || text.isEmpty() || text == m_text ||
        !m_entry)
        return;
    m_text = text;
    m_copied = false;
    m_entry->raw = text;
    publish();
    saveTranscript(generation, *m_entry);
}

// The entry is a copy, so later texts do not alter the draft being saved. A failure interrupts
// only if the same recording is still running.
QCoro::Task<void> VoiceController::saveTranscript(QUuid generation, VoiceHistory entry) {
    QPointer<VoiceController> self(this);
    VoiceResult<void> saved = co_await m_services.local.update(std::move(entry));
    if (!saved && self && current(generation) && m_phase == VoicePhase::Recording)
        interrupt(tx("草稿保存失败，当前文字仍可复制。").displayString());
}

// Serves both the capture's state and the device list. The pointer is compared with m_capture
// before it is used, so an event for a replaced capture ends here.
QCoro::Task<void> VoiceController::routeChanged(QUuid generation, AudioCapture* capture) {
    if (!current(generation) || m_phase != VoicePhase::Recording || m_capture.get() != capture || !m_route)
        co_return;
    const std::optional<VoiceInputRoute> now = routeOf(m_services.audio, m_inputUID);
    std::optional<QString> message = m_route->interruption(now, capture->running());
    if (!message)
        co_return;
    if (!m_text.isEmpty())
        *message += tx(" 已识别文字已保留。").displayString();
    interrupt(*message);
}

// Capture and file are disconnected before they are stopped, so that a deliberate stop is not
// taken for an interruption. Parts that do not exist are skipped, which allows a repeated call.
void VoiceController::stopAudio() {
    m_partialTimer.stop();
    disconnect(m_devicesObserver);
    if (m_capture) {
        m_capture->disconnect(this);
        m_capture->stop();
        m_capture.reset();
    }
    m_route.reset();
    if (m_audioFile) {
        m_audioFile->disconnect(this);
        m_audioFile->close(); // completes the header in the background
        m_audioFile.reset();
    }
    if (m_level != 0) {
        m_level = 0;
        publish();
    }
}

// The file stays only if keeping audio is on and some text was recognised; its path is then just
// forgotten. If deleting fails, the path and the pending flag remain, so a later call can try the
// same file again. A file that no longer exists counts as cleaned up.
VoiceResult<void> VoiceController::cleanupAudio() {
    const bool keep = m_keepAudio && m_entry && !m_entry->raw.isEmpty();
    if (!keep && m_audioPath && QFile::exists(*m_audioPath)) {
        QFile file(*m_audioPath);
        if (!file.remove()) {
            m_audioCleanupPending = true;
            publish();
            return VoiceError::posix(EACCES, file.errorString());
        }
    }
    m_audioPath.reset();
    m_audioCleanupPending = false;
    publish();
    return VoiceResult<void>();
}
