#include "platform/qt/QtAudioInput.h"

#include "platform/AudioConverter.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>

#include <qcoro/qcorosignal.h>

#include <optional>

namespace {

std::optional<QAudioDevice> findDevice(const QString& id) {
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    for (const QAudioDevice& device : inputs)
        if (QString::fromUtf8(device.id()) == id)
            return device;
    return std::nullopt;
}

AudioConverter::SampleType sampleType(QAudioFormat::SampleFormat format) {
    switch (format) {
    case QAudioFormat::UInt8:
        return AudioConverter::SampleType::UInt8;
    case QAudioFormat::Int32:
        return AudioConverter::SampleType::Int32;
    case QAudioFormat::Float:
        return AudioConverter::SampleType::Float;
    default:
        return AudioConverter::SampleType::Int16;
    }
}

// Where QAudioSource writes what it captured; on the audio thread. Whole buffers are converted there.
class CaptureSink final : public QIODevice {
    Q_OBJECT
public:
    explicit CaptureSink(const QAudioFormat& format)
        : m_converter(format.sampleRate(), format.channelCount(), sampleType(format.sampleFormat())) {
        m_bufferBytes = qint64(QtAudioInput::kBufferFrames) * m_converter.bytesPerFrame();
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

signals:
    void converted(const QList<qint16>& samples);

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        m_pending.append(data, size);
        qsizetype offset = 0;
        while (m_bufferBytes > 0 && m_pending.size() - offset >= m_bufferBytes) {
            QList<qint16> out = m_converter.convert(m_pending.constData() + offset, m_bufferBytes);
            offset += m_bufferBytes;
            if (!out.isEmpty())
                emit converted(out);
        }
        m_pending.remove(0, offset);
        return size;
    }

private:
    AudioConverter m_converter;
    qint64 m_bufferBytes = 0;
    QByteArray m_pending;
};

// Lives on the audio thread: makes, runs and ends the QAudioSource there.
class CaptureWorker final : public QObject {
    Q_OBJECT
public:
    CaptureWorker(QAudioDevice device, QAudioFormat format) : m_device(std::move(device)), m_format(format) {}

    void begin() {
        m_sink = new CaptureSink(m_format);
        m_sink->setParent(this);
        connect(m_sink, &CaptureSink::converted, this, &CaptureWorker::converted);
        m_source = new QAudioSource(m_device, m_format, this);
        m_source->setBufferSize(qsizetype(QtAudioInput::kBufferFrames) * m_format.bytesPerFrame());
        connect(m_source, &QAudioSource::stateChanged, this, [this](QAudio::State state) {
            if (state == QAudio::StoppedState && m_running) {
                m_running = false;
                emit stopped();
            }
        });
        m_source->start(m_sink);
        m_running = m_source->error() == QAudio::NoError && m_source->state() != QAudio::StoppedState;
        emit started(m_running,
                     m_running ? QString() : QStringLiteral("QAudioSource error %1").arg(m_source->error()));
    }
    void end() {
        m_running = false;
        if (m_source)
            m_source->stop();
        delete m_source;
        m_source = nullptr;
        deleteLater();
        QThread::currentThread()->quit();
    }

signals:
    void started(bool ok, const QString& error);
    void converted(const QList<qint16>& samples);
    void stopped();

private:
    QAudioDevice m_device;
    QAudioFormat m_format;
    CaptureSink* m_sink = nullptr;
    QAudioSource* m_source = nullptr;
    bool m_running = false;
};

class QtAudioCapture final : public AudioCapture {
    Q_OBJECT
public:
    QtAudioCapture(QString id, QAudioDevice device, QAudioFormat format)
        : m_id(std::move(id)), m_format{format.sampleRate(), format.channelCount()} {
        m_thread = new QThread;
        m_thread->setObjectName(QStringLiteral("audio capture"));
        m_worker = new CaptureWorker(std::move(device), format);
        m_worker->moveToThread(m_thread);
        connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
        connect(m_worker, &CaptureWorker::started, this, &QtAudioCapture::onStarted, Qt::QueuedConnection);
        connect(m_worker, &CaptureWorker::converted, this, &QtAudioCapture::onSamples, Qt::QueuedConnection);
        connect(m_worker, &CaptureWorker::stopped, this, &QtAudioCapture::onStopped, Qt::QueuedConnection);
        m_thread->start();
    }
    ~QtAudioCapture() override { stop(); }

    void begin() { QMetaObject::invokeMethod(m_worker, &CaptureWorker::begin, Qt::QueuedConnection); }
    std::optional<QString> startError() const { return m_startError; }

    QString deviceId() const override { return m_id; }
    AudioFormat format() const override { return m_format; }
    bool running() const override { return m_running; }
    void stop() override {
        m_running = false;
        m_stopped = true;
        if (m_worker) {
            QMetaObject::invokeMethod(m_worker, &CaptureWorker::end, Qt::QueuedConnection);
            m_worker = nullptr; // it deletes itself on its thread, which then ends and goes
        }
    }

signals:
    void startFinished();

private:
    void onStarted(bool ok, const QString& error) {
        m_running = ok && !m_stopped;
        if (!ok)
            m_startError = error;
        emit startFinished();
    }
    void onSamples(const QList<qint16>& samples) {
        if (m_running)
            emit this->samples(samples);
    }
    void onStopped() {
        if (!m_running)
            return;
        m_running = false;
        emit stateChanged();
    }

    QString m_id;
    AudioFormat m_format;
    QThread* m_thread = nullptr;
    QPointer<CaptureWorker> m_worker;
    bool m_running = false;
    bool m_stopped = false;
    std::optional<QString> m_startError;
};

} // namespace

QtAudioInput::QtAudioInput(QObject* parent) : AudioInput(parent) {
}

void QtAudioInput::watchDevices() {
    if (m_devices)
        return;
    m_devices = new QMediaDevices(this);
    connect(m_devices, &QMediaDevices::audioInputsChanged, this, &AudioInput::devicesChanged);
}

std::optional<QList<AudioDevice>> QtAudioInput::devices() {
    watchDevices();
    QList<AudioDevice> out;
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    for (const QAudioDevice& device : inputs) {
        const QString id = QString::fromUtf8(device.id());
        if (!id.isEmpty() && !device.description().isEmpty())
            out.append({id, device.description()});
    }
    return out;
}

std::optional<QString> QtAudioInput::defaultDeviceId() {
    watchDevices();
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return std::nullopt;
    return QString::fromUtf8(device.id());
}

std::optional<AudioFormat> QtAudioInput::format(const QString& deviceId) {
    watchDevices();
    const std::optional<QAudioDevice> device = findDevice(deviceId);
    if (!device)
        return std::nullopt;
    const QAudioFormat preferred = device->preferredFormat();
    return AudioFormat{preferred.sampleRate(), preferred.channelCount()};
}

QCoro::Task<AudioInput::Started> QtAudioInput::start(QString deviceId, AudioFormat format) {
    watchDevices();
    Started result;
    const std::optional<QAudioDevice> device = findDevice(deviceId);
    if (!device) {
        result.error = QStringLiteral("the device is gone");
        co_return result;
    }
    QAudioFormat wanted = device->preferredFormat();
    wanted.setSampleRate(format.sampleRate);
    wanted.setChannelCount(format.channels);
    // 16-bit samples where the device takes them; otherwise its own sample format, converted here.
    QAudioFormat int16 = wanted;
    int16.setSampleFormat(QAudioFormat::Int16);
    if (device->isFormatSupported(int16))
        wanted = int16;
    auto capture = std::make_unique<QtAudioCapture>(deviceId, *device, wanted);
    QtAudioCapture* pending = capture.get();
    pending->begin();
    const auto finished =
        co_await qCoro(pending, &QtAudioCapture::startFinished, std::chrono::milliseconds(kStartTimeoutMs));
    if (!finished || !pending->running()) {
        result.error = !finished ? QStringLiteral("the device did not start in time")
                                 : pending->startError().value_or(QStringLiteral("the device stopped"));
        co_return result;
    }
    result.capture = std::move(capture);
    co_return result;
}

AudioInput& AudioInput::shared() {
    static QtAudioInput input;
    return input;
}

#include "QtAudioInput.moc"
