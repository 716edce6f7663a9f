/*
 * Runs the microphone side of one dictation: it readies the engine, binds a device, creates a WAV
 * file, starts the capture and then feeds each batch of samples to file and engine. start() does
 * the engine part and hands over to record(); before going on after a wait, both check that the
 * object still lives and the dictation is still being prepared. m_recording holds the generation
 * being recorded and gates samples, timer ticks and route changes. Trouble during a recording is
 * reported by signals and does not stop the capture here: stopAudio() does that, and
 * cleanupAudio() then keeps or deletes the file.
 */
#include "dictation/DictationRecording.h"

#include "dictation/VoiceInputDevice.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/WaveFile.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <cerrno>
#include <cmath>

namespace {

VoiceError textError(LocalizedText text, QString detail) {
    return VoiceError::withText(VoiceError::Kind::ModelUnavailable, 0, std::move(text), std::move(detail));
}

// What the user reads when the server gave no capture (the developer's text goes to the detail).
VoiceError captureError(const AudioInput::Started& started) {
    using Failure = AudioInput::Started::Failure;
    switch (started.failure) {
    case Failure::NoServer:
        return textError(tx("声音服务器未运行或无法连接。"), started.error);
    case Failure::NoDevice:
        return textError(tx("麦克风已不可用，请在语音设置确认麦克风。"), started.error);
    case Failure::Timeout:
        return textError(tx("麦克风没有及时开始录音，请重试。"), started.error);
    case Failure::Refused:
        if (!started.error.isEmpty())
            return textError(tx("声音服务器拒绝了录音：{0}", started.error), started.error);
        // A refusal without a text from the server has nothing to quote, so it shares the general
        // message below with Stopped and None.
        break;
    case Failure::Stopped:
    case Failure::None:
        break;
    }
    return textError(tx("麦克风刚开始录音就停止了，请重试。"), started.error);
}

// A format that cannot be read becomes rate 0 and 0 channels. record() refuses such a route, and
// interruption() sees it as a changed format when a recording already runs.
VoiceInputRoute routeOn(AudioInput& audio, const VoiceInputDevice& device) {
    const std::optional<AudioFormat> format = audio.format(device.id);
    return VoiceInputRoute{device.id, device.name, format ? double(format->sampleRate) : 0.0,
                           format ? format->channels : 0};
}

// The route the stored choice stands for now (a list that cannot be read counts as empty).
std::optional<VoiceInputRoute> routeOf(AudioInput& audio, const QString& inputUID) {
    const Result<QList<VoiceInputDevice>, RelayError> devices = VoiceInputDevice::available(audio);
    if (!devices)
        return std::nullopt;
    const std::optional<VoiceInputDevice> device = VoiceInputDevice::resolved(audio, inputUID, *devices);
    if (!device)
        return std::nullopt;
    return routeOn(audio, *device);
}

} // namespace

// The first difference found wins, from the missing device down to the stopped capture. A route
// that goes from 48000 Hz to 44100 Hz on the same device is reported as a format change even if
// the capture has stopped too, since the format is the more telling cause. No value means that the
// recording can go on.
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

DictationRecording::DictationRecording(Services services, VoiceControllerTiming timing, QObject* parent)
    : QObject(parent), m_services(services), m_timing(std::move(timing)) {
    m_partialTimer.setInterval(m_timing.partialMs);
    connect(&m_partialTimer, &QTimer::timeout, this, &DictationRecording::partialTick);
}

DictationRecording::~DictationRecording() = default;

// The engine is shared with the model store and can outlive this reference, so the partial
// callback is taken off before the reference is let go.
void DictationRecording::dropEngine() {
    if (m_engine)
        m_engine->setPartial({});
    m_engine.reset();
}

// True also when no path is set or the file is already gone; false means that an existing file
// could not be deleted. The path stays set either way, until forgetFile() or a successful
// cleanupAudio().
bool DictationRecording::removeFile() {
    return !(m_audioPath && QFile::exists(*m_audioPath) && !QFile::remove(*m_audioPath));
}

void DictationRecording::forgetFile() {
    m_cleanupPending = false;
    m_audioPath.reset();
}

QCoro::Task<VoiceResult<DictationRecording::Started>>
DictationRecording::start(QUuid generation, QString inputUID, bool keepAudio,
                          std::function<bool()> preparing) {
    QPointer<DictationRecording> self(this);
    // The guarded pointer is tested first, so the caller's check is not asked once this object is
    // gone.
    auto still = [self, preparing] { return self && preparing(); };
    const Started dropped;
    m_serverMissing = false;
    if (!still())
        co_return dropped;
    emit progress(tx("准备麦克风…"));
    VoiceResult<std::shared_ptr<VoiceEngine>> loaded =
        co_await m_services.models.loadEngine(m_services.local.hotwords());
    if (!loaded)
        co_return loaded.error();
    if (!still())
        co_return dropped; // the engine stays with the model store, which the interruption stopped
    m_engine = *loaded;
    // This local reference keeps the engine alive across the wait below, even if dropEngine()
    // resets the member meanwhile.
    std::shared_ptr<VoiceEngine> engine = *loaded;
    VoiceResult<QString> reset = co_await engine->request(QStringLiteral("reset"));
    if (!reset)
        co_return reset.error();
    if (!still())
        co_return dropped;
    // The generation travels with the text, so that a receiver can tell a late partial of an
    // earlier dictation from a current one.
    engine->setPartial([self, generation](const QString& text) {
        if (self)
            emit self->partial(text, generation);
    });
    co_return co_await record(generation, std::move(inputUID), keepAudio, std::move(preparing));
}

QCoro::Task<VoiceResult<DictationRecording::Started>>
DictationRecording::record(QUuid generation, QString inputUID, bool keepAudio,
                           std::function<bool()> preparing) {
    QPointer<DictationRecording> self(this);
    const Started dropped;
    AudioInput& audio = m_services.audio;
    // A server that went and came back is connected to anew here: its list is the one read below.
    const bool reached = co_await audio.reach();
    if (!self || !preparing())
        co_return dropped;
    if (!reached) {
        m_serverMissing = true;
        co_return textError(tx("声音服务器未运行或无法连接。"), QStringLiteral("no sound server"));
    }
    const Result<QList<VoiceInputDevice>, RelayError> devices = VoiceInputDevice::available(audio);
    if (!devices) {
        m_serverMissing = true;
        co_return textError(tx("声音服务器未运行或无法连接。"), QStringLiteral("device list unreadable"));
    }
    // The device is bound now, the default included: the capture opens on it and must report it.
    const std::optional<VoiceInputDevice> device = VoiceInputDevice::resolved(audio, inputUID, *devices);
    // An empty choice names no particular microphone, so the two messages differ: a chosen one
    // that is absent, or none to be had at all.
    if (!device && !inputUID.isEmpty())
        co_return textError(tx("所选麦克风不可用，请在设置重新选择。"), QStringLiteral("device not listed"));
    if (!device)
        co_return textError(tx("没有可用的麦克风，请在语音设置重新选择。"),
                            QStringLiteral("no device resolves"));
    const VoiceInputRoute route = routeOn(audio, *device);
    if (!(route.sampleRate > 0) || route.channels <= 0)
        co_return textError(tx("麦克风的音频格式不受支持。"), QStringLiteral("rate or channels 0"));

    const QUuid id = QUuid::createUuid();
    const QString name =
        QStringLiteral("recording-") + id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".wav");
    const QString path = QDir(m_services.local.directory()).filePath(name);
    m_audioPath = path;
    WaveFile::Made made = co_await WaveFile::create(path);
    if (!self)
        co_return dropped;
    const bool still = preparing();
    if (!made.file) {
        // Once the dictation has ended, a failure to create the file is no longer worth reporting
        // and gives the dropped outcome instead.
        co_return still
            ? VoiceResult<Started>(VoiceError::posix(made.error, QStringLiteral("recording file")))
            : VoiceResult<Started>(dropped);
    }
    if (!still) {
        // The dictation ended while the file was made: it was not there for the teardown to delete.
        made.file->close();
        QFile::remove(path);
        co_return dropped;
    }
    m_audioFile = std::move(made.file);
    connect(m_audioFile.get(), &WaveFile::failed, this, [this, generation] {
        if (m_recording == generation)
            emit failed(tx("录音中断，已保存文字可在历史找回。").displayString());
    });

    VoiceHistory entry;
    entry.id = id;
    entry.at = VoiceHistory::secondsSinceReference(Clock::shared().now());
    entry.state = VoiceHistory::State::Recording;
    // The file is written in both cases; the entry names it only when the audio is to be kept.
    if (keepAudio)
        entry.audio = name;
    // The length limit in partialTick() counts from here, so the time the capture needs to start
    // is included.
    m_startedAt = entry.at;
    emit entryMade(entry);

    AudioInput::Started started =
        co_await audio.start(route.uid, AudioFormat{int(route.sampleRate), route.channels});
    if (!self)
        co_return dropped;
    if (!preparing()) {
        // The capture is not yet in m_capture, where stopAudio() would find it, so it has to be
        // stopped here.
        if (started.capture)
            started.capture->stop();
        co_return dropped;
    }
    if (!started.capture) {
        m_serverMissing = started.failure == AudioInput::Started::Failure::NoServer;
        co_return captureError(started);
    }
    if (started.capture->deviceId() != route.uid) {
        started.capture->stop();
        co_return textError(tx("麦克风选择未确认，未开始录音。"),
                            QStringLiteral("capture on another device"));
    }
    m_capture = std::move(started.capture);
    AudioCapture* capture = m_capture.get();
    connect(capture, &AudioCapture::samples, this,
            [this, generation](const QList<qint16>& samples) { collected(samples, generation); });
    connect(capture, &AudioCapture::stateChanged, this,
            [this, generation, capture] { routeChanged(generation, capture); });
    // The audio service is shared and not owned by the recording, so this connection is kept in
    // order that stopAudio() can cut it alone.
    m_devicesObserver = connect(&audio, &AudioInput::devicesChanged, this,
                                [this, generation, capture] { routeChanged(generation, capture); });

    // Nothing is awaited between taking the capture and this point, so the handlers connected
    // above find generation, choice and route set together.
    m_recording = generation;
    m_inputUID = inputUID;
    m_route = route;
    m_partialTimer.start();
    co_return Started{Started::Outcome::Recording, route.name};
}

void DictationRecording::collected(QList<qint16> samples, QUuid generation) {
    if (m_recording != generation || samples.isEmpty())
        return;
    double sum = 0;
    for (qint16 s : std::as_const(samples)) {
        const double v = double(s) / 32768.0;
        sum += v * v;
    }
    // The level is the root mean square of the batch times 8, capped at 1. Samples all at 1024
    // give 1024 / 32768 = 0.03125 and a level of 0.25; from 4096 on, the level is full.
    m_level = std::min(1.0, 8.0 * std::sqrt(sum / double(samples.size())));
    emit changed();
    if (m_audioFile)
        m_audioFile->append(samples);
    // The batch goes to the engine in pieces of at most kFeedSlice samples, the last one possibly
    // shorter. Without an engine the pieces are skipped, but the file above has already taken the
    // whole batch.
    for (qsizetype from = 0; from < samples.size(); from += kFeedSlice) {
        if (!m_engine)
            continue;
        const QList<qint16> slice = samples.mid(from, kFeedSlice);
        if (!m_engine->send(QStringLiteral("feed"), slice)) {
            emit engineLost();
            // The rest of the batch is not sent after a failed send, so the loss is signalled once
            // per batch.
            return;
        }
    }
}

void DictationRecording::partialTick() {
    if (!m_recording)
        return;
    const double now = VoiceHistory::secondsSinceReference(Clock::shared().now());
    // The limit is looked at on timer ticks alone, so a recording can run past it by about one
    // partial interval.
    if (now - m_startedAt >= m_timing.maxRecordingSeconds) {
        emit limitReached();
        return;
    }
    if (m_engine && !m_engine->send(QStringLiteral("partial")))
        emit engineLost();
}

// Both state changes of the capture and changes of the device list arrive here. A signal from an
// earlier generation or from a replaced capture is ignored, which is why the capture is passed
// along for comparison.
QCoro::Task<void> DictationRecording::routeChanged(QUuid generation, AudioCapture* capture) {
    if (m_recording != generation || m_capture.get() != capture || !m_route)
        co_return;
    // No list at all: the sound server itself went, and the microphone is not to blame.
    if (!m_services.audio.devices()) {
        m_serverMissing = true;
        emit routeLost(tx("声音服务器已断开，本次录音已停止；服务器恢复后请重新录音。").displayString());
        co_return;
    }
    // The stored choice is resolved afresh instead of looking up the bound device, so a choice
    // that now stands for another microphone counts as a switch and ends the recording.
    const std::optional<VoiceInputRoute> now = routeOf(m_services.audio, m_inputUID);
    std::optional<QString> message = m_route->interruption(now, capture->running());
    if (!message)
        co_return;
    emit routeLost(*message);
}

void DictationRecording::stopAudio() {
    // Cleared first, so that a sample batch, tick or route change arriving during the teardown
    // fails its generation check. m_audioPath is left set, since the file still has to be kept or
    // removed afterwards.
    m_recording.reset();
    m_partialTimer.stop();
    disconnect(m_devicesObserver);
    if (m_capture) {
        // Disconnected before the stop, so that the state change this stop may cause is not taken
        // for a lost microphone.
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
        emit changed();
    }
}

// With keep the file stays on disk and only its path is forgotten. Otherwise it is deleted, and a
// file that is already gone counts as success. When the deletion fails, the path is retained and
// m_cleanupPending set, so a later call can try the same file again.
VoiceResult<void> DictationRecording::cleanupAudio(bool keep) {
    if (!keep && m_audioPath && QFile::exists(*m_audioPath)) {
        QFile file(*m_audioPath);
        if (!file.remove()) {
            m_cleanupPending = true;
            emit changed();
            // The code is EACCES whatever the cause was; the actual reason is in the error text.
            return VoiceError::posix(EACCES, file.errorString());
        }
    }
    m_audioPath.reset();
    m_cleanupPending = false;
    emit changed();
    return VoiceResult<void>();
}
