#pragma once

#include <QList>
#include <QtGlobal>

// Turns captured audio into 16 kHz mono 16-bit samples, one captured buffer at a time, as one stream: the rate
// conversion (linear interpolation) carries its position from one buffer to the next and is never told that the
// stream ended. Channels are averaged. One converter per recording, used by one thread.
class AudioConverter {
public:
    enum class SampleType { UInt8, Int16, Int32, Float };
    static constexpr int kRate = 16000;

    AudioConverter(int sampleRate, int channels, SampleType type);

    // A rate above 0 and at least one channel.
    bool valid() const { return m_rate > 0 && m_channels > 0; }
    int bytesPerFrame() const;
    // The most samples one buffer of that many frames gives: frames × 16,000 ÷ rate, truncated, plus 32.
    static qsizetype capacity(qsizetype frames, int sampleRate);

    // Converts the whole frames in bytes (interleaved, in the stream's format); a partial frame at the end is
    // dropped.
    QList<qint16> convert(const char* bytes, qsizetype size);

private:
    float sampleAt(const char* frame, int channel) const;

    int m_rate;
    int m_channels;
    SampleType m_type;
    double m_position = 0; // of the next output, in input frames from the start of the next buffer
    float m_previous = 0;  // the last input frame of the previous buffer, mono
    bool m_started = false;
};
