/*
 * Reads interleaved frames as floats around -1 to 1, averages each frame's channels into a mono
 * buffer and rounds the result to 16 bits. When the rate is not kRate, it interpolates between
 * neighbouring frames first. The position and last frame are kept between calls, so one object
 * must get a stream's buffers in order.
 */
#include "platform/AudioConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

AudioConverter::AudioConverter(int sampleRate, int channels, SampleType type)
    : m_rate(sampleRate), m_channels(channels), m_type(type) {
}

int AudioConverter::bytesPerFrame() const {
    switch (m_type) {
    case SampleType::UInt8:
        return m_channels;
    case SampleType::Int16:
        return 2 * m_channels;
    case SampleType::Int32:
    case SampleType::Float:
        return 4 * m_channels;
    }
    return 0;
}

qsizetype AudioConverter::capacity(qsizetype frames, int sampleRate) {
    if (sampleRate <= 0 || frames <= 0)
        return 0;
    return qsizetype(qint64(frames) * kRate / sampleRate) + 32;
}

float AudioConverter::sampleAt(const char* frame, int channel) const {
    switch (m_type) {
    case SampleType::UInt8:
        return (float(static_cast<quint8>(frame[channel])) - 128.0f) / 128.0f;
    case SampleType::Int16: {
        qint16 v;
        // Copied rather than cast, since the bytes need not be aligned for the sample type.
        std::memcpy(&v, frame + 2 * channel, 2);
        return float(v) / 32768.0f;
    }
    case SampleType::Int32: {
        qint32 v;
        std::memcpy(&v, frame + 4 * channel, 4);
        return float(double(v) / 2147483648.0);
    }
    case SampleType::Float: {
        float v;
        std::memcpy(&v, frame + 4 * channel, 4);
        // One NaN or infinity would spoil the whole frame's average, so it counts as silence.
        return std::isfinite(v) ? v : 0.0f;
    }
    }
    return 0;
}

namespace {
qint16 toInt16(float value) {
    // Full scale 1.0 gives 32768, one more than qint16 holds, and is clamped to 32767.
    return qint16(std::lround(std::clamp(value * 32768.0f, -32768.0f, 32767.0f)));
}
} // namespace

QList<qint16> AudioConverter::convert(const char* bytes, qsizetype size) {
    QList<qint16> out;
    const int frameBytes = bytesPerFrame();
    if (!valid() || frameBytes <= 0 || !bytes)
        return out;
    const qsizetype frames = size / frameBytes;
    if (frames == 0)
        return out;
    std::vector<float> mono(size_t(frames), 0.0f);
    for (qsizetype i = 0; i < frames; ++i) {
        const char* frame = bytes + i * frameBytes;
        float sum = 0;
        for (int c = 0; c < m_channels; ++c)
            sum += sampleAt(frame, c);
        mono[size_t(i)] = sum / float(m_channels);
    }
    const qsizetype limit = capacity(frames, m_rate);
    out.reserve(std::min(limit, frames));
    if (m_rate == kRate) {
        // Nothing to resample: the samples pass unchanged.
        for (float v : mono)
            out.append(toInt16(v));
        return out;
    }
    // Input frames per output sample: 3 at 48,000 Hz, 0.5 at 8,000 Hz.
    const double step = double(m_rate) / kRate;
    if (!m_started) {
        m_started = true;
        m_previous = mono.front();
    }
    // Position -1 is the previous buffer's last frame.
    while (out.size() < limit) {
        const double floorPosition = std::floor(m_position);
        const qsizetype index = qsizetype(floorPosition);
        // Interpolation needs the following frame too; without it, the position waits for the next
        // buffer.
        if (index + 1 >= frames)
            break;
        const float a = index < 0 ? m_previous : mono[size_t(index)];
        const float b = mono[size_t(index + 1)];
        const float fraction = float(m_position - floorPosition);
        out.append(toInt16(a + (b - a) * fraction));
        m_position += step;
    }
    // Rebased to the next buffer: at 48,000 Hz, 100 frames stop at position 99, which becomes -1
    // and reads m_previous.
    m_position -= double(frames);
    m_previous = mono.back();
    return out;
}
