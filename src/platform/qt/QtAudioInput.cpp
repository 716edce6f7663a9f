/*
 * Lists microphones and starts captures through Microphones, which it asks for again at each use.
 * start() creates a QtAudioCapture, which registers itself as the listener of the underlying
 * capture, and suspends until captureStarted() answers or the time runs out. The caller gets the
 * capture only if it is running by then; otherwise it is destroyed on return, which stops it.
 */
#include "platform/qt/QtAudioInput.h"

#include <qcoro/qcorosignal.h>

#include <optional>

namespace {

class QtAudioCapture final : public AudioCapture, private Microphones::Capture::Listener {
    Q_OBJECT
public:
    QtAudioCapture(QString id, AudioFormat format) : m_id(std::move(id)), m_format(format) {}
    ~QtAudioCapture() override { stop(); }

    // False when the device is not there.
    bool begin(Microphones& microphones) {
        m_capture = microphones.start(m_id, m_format, QtAudioInput::kBufferFrames, *this);
        return m_capture != nullptr;
    }
    std::optional<QString> startError() const { return m_startError; }

    QString deviceId() const override { return m_id; }
    AudioFormat format() const override { return m_format; }
    bool running() const override { return m_running; }
    void stop() override {
        // The flags change before the capture is released, so samples or a stop reported during
        // the release are dropped and stateChanged() is not emitted for a stop the owner asked
        // for. m_stopped keeps a late successful start from setting m_running again.
        m_running = false;
        m_stopped = true;
        m_capture.reset();
    }

signals:
    void startFinished();

private:
    void captureStarted(bool ok, const QString& error) override {
        m_running = ok && !m_stopped;
        if (!ok)
            m_startError = error;
        emit startFinished();
    }
    void captureSamples(const QList<qint16>& samples) override {
        if (m_running)
            emit this->samples(samples);
    }
    void captureStopped() override {
        if (!m_running)
            return;
        m_running = false;
        emit stateChanged();
    }

    QString m_id;
    AudioFormat m_format;
    std::unique_ptr<Microphones::Capture> m_capture;
    bool m_running = false;
    bool m_stopped = false;
    std::optional<QString> m_startError;
};

} // namespace

QtAudioInput::QtAudioInput(QObject* parent) : AudioInput(parent) {
}

QtAudioInput::~QtAudioInput() = default;

Microphones* QtAudioInput::microphones() {
    Microphones* const microphones = Microphones::load();
    // The watch is made once and kept. If loading fails it stays empty, so a later call can still
    // set it up.
    if (microphones && !m_watch)
        m_watch = microphones->watch(*this);
    return microphones;
}

void QtAudioInput::inputsChanged() {
    emit devicesChanged();
}

std::optional<QList<AudioDevice>> QtAudioInput::devices() {
    Microphones* const microphones = this->microphones();
    if (!microphones)
        return std::nullopt;
    return microphones->inputs();
}

std::optional<QString> QtAudioInput::defaultDeviceId() {
    Microphones* const microphones = this->microphones();
    return microphones ? microphones->defaultInput() : std::nullopt;
}

std::optional<AudioFormat> QtAudioInput::format(const QString& deviceId) {
    Microphones* const microphones = this->microphones();
    return microphones ? microphones->preferredFormat(deviceId) : std::nullopt;
}

QCoro::Task<AudioInput::Started> QtAudioInput::start(QString deviceId, AudioFormat format) {
    Started result;
    Microphones* const microphones = this->microphones();
    if (!microphones) {
        result.error = QStringLiteral("the media module did not load");
        co_return result;
    }
    auto capture = std::make_unique<QtAudioCapture>(deviceId, format);
    QtAudioCapture* pending = capture.get();
    if (!pending->begin(*microphones)) {
        result.error = QStringLiteral("the device is gone");
        co_return result;
    }
    const auto finished =
        co_await qCoro(pending, &QtAudioCapture::startFinished, std::chrono::milliseconds(kStartTimeoutMs));
    // An answer in time may still be a failed start, so running() is checked too. The fallback
    // text covers a capture that started but stopped before this coroutine resumed, leaving no
    // start error.
    if (!finished || !pending->running()) {
        result.error = !finished ? QStringLiteral("the device did not start in time")
                                 : pending->startError().value_or(QStringLiteral("the device stopped"));
        co_return result;
    }
    result.capture = std::move(capture);
    co_return result;
}

AudioInput& AudioInput::shared() {
    // Created at the first call, so the object belongs to the thread that makes that call.
    static QtAudioInput input;
    return input;
}

#include "QtAudioInput.moc"
