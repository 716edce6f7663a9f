/*
 * Records from one input, cuts the bytes into buffers of equal size, converts each and emits the
 * samples. begin() opens the stream under the loop's lock; from then on the stream callbacks
 * gather and convert on the loop's thread and post their findings as queued calls. The running,
 * stopped and finished flags are therefore touched only on the object's own thread and need no
 * lock. stop() tears the stream down and gives up the connection, so a capture cannot be begun
 * again after it.
 */
#include "platform/pulse/PulseCapture.h"

#include "platform/pulse/PulseLoop.h"

#include <QMetaObject>

PulseCapture::PulseCapture(std::shared_ptr<PulseLoop> pulse, QString id, AudioFormat format, int bufferFrames)
    : m_pulse(std::move(pulse)), m_id(std::move(id)), m_format(format),
      m_converter(format.sampleRate, format.channels, AudioConverter::SampleType::Int16),
      m_bufferBytes(qint64(bufferFrames) * m_converter.bytesPerFrame()) {
}

PulseCapture::~PulseCapture() {
    // Must happen before the members go, since the callbacks hold a bare pointer to this object.
    stop();
}

bool PulseCapture::begin() {
    // The channel limit also keeps the narrowing to uint8_t below from cutting the number short.
    if (!m_converter.valid() || m_format.channels > int(PA_CHANNELS_MAX)) {
        m_error = QStringLiteral("unsupported format");
        return false;
    }
    // Held until the stream is connected or released, so the loop's thread cannot run a callback
    // on a half-prepared stream.
    m_pulse->lock();
    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, uint32_t(m_format.sampleRate),
                                      uint8_t(m_format.channels)};
    m_stream = pa_stream_new(m_pulse->context(), "Marlune dictation", &sampleFormat, nullptr);
    bool asked = false;
    if (m_stream) {
        pa_stream_set_state_callback(m_stream, &PulseCapture::onState, this);
        pa_stream_set_read_callback(m_stream, &PulseCapture::onRead, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(-1);
        attributes.prebuf = uint32_t(-1);
        attributes.minreq = uint32_t(-1);
        // The fragment size is what counts for recording: it asks for data in pieces of about one
        // buffer. The values of -1 leave the choice to the server.
        attributes.fragsize = uint32_t(m_bufferBytes);
        const QByteArray device = m_id.toUtf8();
        asked = pa_stream_connect_record(m_stream, device.constData(), &attributes,
                                         PA_STREAM_ADJUST_LATENCY) >= 0;
    }
    if (!asked) {
        // Read before release(), whose calls can replace the context's last error.
        m_error = m_pulse->reason();
        release();
    }
    m_pulse->unlock();
    return asked;
}

void PulseCapture::stop() {
    // Cleared first, so samples already queued are dropped on delivery; m_stopped keeps a queued
    // Ready from setting it again.
    m_running = false;
    m_stopped = true;
    if (m_stream) {
        m_pulse->lock();
        release();
        m_pulse->unlock();
    }
    // After the unlock, because this may be the last reference to the loop. A second stop() finds
    // no stream and does nothing more.
    m_pulse.reset();
}

void PulseCapture::release() {
    if (!m_stream)
        return;
    // Callbacks are removed before the disconnect, so that the ending asked for here is not
    // reported as an event.
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
}

void PulseCapture::onState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseCapture*>(userdata);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        self->tell(Event::Ready);
        break;
    case PA_STREAM_FAILED:
        self->tell(Event::Failed, self->m_pulse->reason());
        break;
    case PA_STREAM_TERMINATED:
        self->tell(Event::Ended);
        break;
    default:
        break;
    }
}

void PulseCapture::onRead(pa_stream* stream, size_t, void* userdata) {
    auto* self = static_cast<PulseCapture*>(userdata);
    // Reads until nothing is left, since one callback may stand for several fragments.
    for (;;) {
        const void* data = nullptr;
        size_t size = 0;
        if (pa_stream_peek(stream, &data, &size) < 0 || size == 0)
            return;
        if (data) // else a hole in the stream: nothing was recorded there
            self->m_pending.append(static_cast<const char*>(data), qsizetype(size));
        // The peeked memory is valid only until this call, so the bytes are copied before it. A
        // hole has to be dropped too, or the next peek would return it again.
        pa_stream_drop(stream);
        self->convert();
    }
}

void PulseCapture::convert() {
    qsizetype offset = 0;
    // With buffers of 16384 bytes and 40000 pending, two are converted, offset ends at 32768 and
    // 7232 bytes wait for the next read. The test for a positive size keeps the loop from running
    // forever.
    while (m_bufferBytes > 0 && m_pending.size() - offset >= m_bufferBytes) {
        QList<qint16> out = m_converter.convert(m_pending.constData() + offset, m_bufferBytes);
        offset += m_bufferBytes;
        if (!out.isEmpty())
            QMetaObject::invokeMethod(
                this,
                [this, out] {
                    // Tested on delivery, not when queued, as stop() may have come in between.
                    if (m_running)
                        emit samples(out);
                },
                Qt::QueuedConnection);
    }
    m_pending.remove(0, offset);
}

void PulseCapture::tell(Event event, QString reason) {
    // Qt discards the queued call if this object is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, event, reason] { told(event, reason); }, Qt::QueuedConnection);
}

void PulseCapture::told(Event event, const QString& reason) {
    if (!m_finished) {
        // The first event alone settles the start. Failed leaves a reason in m_error, while Ended
        // leaves it empty, which lets the caller tell a refusal from a stop.
        m_finished = true;
        m_running = event == Event::Ready && !m_stopped;
        if (event == Event::Failed)
            m_error = reason;
        emit startFinished();
        return;
    }
    // Later events matter only while running, so an end is told once, and not at all after stop().
    if (event != Event::Ready && m_running) {
        m_running = false;
        emit stateChanged();
    }
}
