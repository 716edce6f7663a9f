/*
 * Lists audio inputs and captures from one of them. start() settles the format and makes a
 * QtCapture, whose worker runs the QAudioSource on a separate thread. The source writes into a
 * CaptureSink, which cuts the bytes into whole buffers and converts them. Results return as queued
 * signals, so the listener is called on the thread QtCapture lives on, not on the audio thread.
 * Destroying the QtCapture ends the capture without waiting for it.
 */
#include "platform/qt/QtMicrophones.h"

#include "platform/AudioConverter.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>

namespace {

// Compares ids in the UTF-8 form that inputs() hands out. Devices are listed afresh, so one
// unplugged since then gives nullopt.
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
    CaptureSink(const QAudioFormat& format, int bufferFrames)
        : m_converter(format.sampleRate(), format.channelCount(), sampleType(format.sampleFormat())) {
        // Counted in the device's own sample format, before conversion; widened first so that the
        // product is not computed in int.
        m_bufferBytes = qint64(bufferFrames) * m_converter.bytesPerFrame();
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

signals:
    void converted(const QList<qint16>& samples);

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // Cuts writes of any length into whole buffers. With 1920-byte buffers and writes of 1000
    // bytes, the first write converts nothing; the second makes 2000 pending, converts 1920 and
    // keeps 80. The full size is reported as taken, since the remainder is held here.
    qint64 writeData(const char* data, qint64 size) override {
        m_pending.append(data, size);
        qsizetype offset = 0;
        // Without the test for zero, an empty buffer size would loop forever.
        while (m_bufferBytes > 0 && m_pending.size() - offset >= m_bufferBytes) {
            QList<qint16> out = m_converter.convert(m_pending.constData() + offset, m_bufferBytes);
            offset += m_bufferBytes;
            if (!out.isEmpty())
                emit converted(out);
        }
        // Removed once after the loop, so the remainder is moved once and not for each buffer.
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
    // Runs on the creating thread and therefore only stores its arguments; the audio objects are
    // made in begin(), after the move to the audio thread.
    CaptureWorker(QAudioDevice device, QAudioFormat format, int bufferFrames)
        : m_device(std::move(device)), m_format(format), m_bufferFrames(bufferFrames) {}

    void begin() {
        m_sink = new CaptureSink(m_format, m_bufferFrames);
        m_sink->setParent(this);
        connect(m_sink, &CaptureSink::converted, this, &CaptureWorker::converted);
        m_source = new QAudioSource(m_device, m_format, this);
        // The source's buffer holds as much as one converted buffer: 480 frames of 16-bit stereo
        // are 1920 bytes.
        m_source->setBufferSize(qsizetype(m_bufferFrames) * m_format.bytesPerFrame());
        // m_running tells a source that stopped by itself from the other cases. It is still false
        // during start(), so a failed start is reported through started() alone, and end() clears
        // it before stopping, so a wanted stop is not reported.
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
    // Must run on the audio thread, because it quits the current one. The source is deleted before
    // the sink it writes to. QThread handles pending deferred deletions as it finishes, so the
    // worker and its sink still go although quit() follows at once.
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
    int m_bufferFrames;
    CaptureSink* m_sink = nullptr;
    QAudioSource* m_source = nullptr;
    bool m_running = false;
};

// On the main thread: the worker's thread, and what the worker tells, passed to the listener.
class QtCapture final : public QObject, public Microphones::Capture {
    Q_OBJECT
public:
    // The listener is kept by reference and must outlive this object. The worker has no parent, as
    // moveToThread() refuses objects with one; the thread has none either, so it can outlast this
    // object and delete itself when finished.
    QtCapture(QAudioDevice device, QAudioFormat format, int bufferFrames, Listener& listener)
        : m_listener(listener) {
        m_thread = new QThread;
        m_thread->setObjectName(QStringLiteral("audio capture"));
        m_worker = new CaptureWorker(std::move(device), format, bufferFrames);
        m_worker->moveToThread(m_thread);
        connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
        // Queued, so captureStarted() cannot arrive before the constructor has returned. The
        // connections are made before the thread starts, so no signal is missed.
        connect(m_worker, &CaptureWorker::started, this, &QtCapture::onStarted, Qt::QueuedConnection);
        connect(m_worker, &CaptureWorker::converted, this, &QtCapture::onSamples, Qt::QueuedConnection);
        connect(m_worker, &CaptureWorker::stopped, this, &QtCapture::onStopped, Qt::QueuedConnection);
        m_thread->start();
        // Queued to the worker's thread: begin() runs there once its event loop is up.
        QMetaObject::invokeMethod(m_worker, &CaptureWorker::begin, Qt::QueuedConnection);
    }
    // What the worker still sends is dropped with this object; the worker deletes itself on its thread,
    // which then ends and goes.
    ~QtCapture() override {
        if (m_worker)
            QMetaObject::invokeMethod(m_worker, &CaptureWorker::end, Qt::QueuedConnection);
    }

private:
    void onStarted(bool ok, const QString& error) { m_listener.captureStarted(ok, error); }
    void onSamples(const QList<qint16>& samples) { m_listener.captureSamples(samples); }
    void onStopped() { m_listener.captureStopped(); }

    Listener& m_listener;
    QThread* m_thread = nullptr;
    QPointer<CaptureWorker> m_worker;
};

} // namespace

// Devices without an id or a description are left out: they could not be chosen again or shown.
QList<AudioDevice> QtMicrophones::inputs() {
    QList<AudioDevice> out;
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    for (const QAudioDevice& device : inputs) {
        const QString id = QString::fromUtf8(device.id());
        if (!id.isEmpty() && !device.description().isEmpty())
            out.append({id, device.description()});
    }
    return out;
}

std::optional<QString> QtMicrophones::defaultInput() {
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return std::nullopt;
    return QString::fromUtf8(device.id());
}

// The sample format is not passed on; start() settles that itself.
std::optional<AudioFormat> QtMicrophones::preferredFormat(const QString& deviceId) {
    const std::optional<QAudioDevice> device = findDevice(deviceId);
    if (!device)
        return std::nullopt;
    const QAudioFormat preferred = device->preferredFormat();
    return AudioFormat{preferred.sampleRate(), preferred.channelCount()};
}

// The returned object owns the subscription: deleting it ends the calls. The watcher is held by
// reference and must live at least as long.
std::unique_ptr<QObject> QtMicrophones::watch(Watcher& watcher) {
    auto devices = std::make_unique<QMediaDevices>();
    QObject::connect(devices.get(), &QMediaDevices::audioInputsChanged, devices.get(),
                     [&watcher] { watcher.inputsChanged(); });
    return devices;
}

// nullptr means that the device was not found. A device that fails to open still gives a capture,
// and the failure arrives later through captureStarted().
std::unique_ptr<Microphones::Capture> QtMicrophones::start(const QString& deviceId, AudioFormat format,
                                                           int bufferFrames, Capture::Listener& listener) {
    const std::optional<QAudioDevice> device = findDevice(deviceId);
    if (!device)
        return nullptr;
    // Starting from the preferred format keeps the device's own sample format as the fallback;
    // rate and channels are the caller's.
    QAudioFormat wanted = device->preferredFormat();
    wanted.setSampleRate(format.sampleRate);
    wanted.setChannelCount(format.channels);
    // 16-bit samples where the device takes them; otherwise its own sample format, converted here.
    QAudioFormat int16 = wanted;
    int16.setSampleFormat(QAudioFormat::Int16);
    if (device->isFormatSupported(int16))
        wanted = int16;
    return std::make_unique<QtCapture>(*device, wanted, bufferFrames, listener);
}

Microphones* marlune_microphones() {
    // One object for the whole process, made at the first call; the caller does not own it.
    static QtMicrophones microphones;
    return &microphones;
}

#include "QtMicrophones.moc"
