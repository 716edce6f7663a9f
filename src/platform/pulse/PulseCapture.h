#pragma once

#include "platform/AudioConverter.h"
#include "platform/AudioInput.h"

#include <QByteArray>
#include <QString>

#include <memory>

#include <pulse/stream.h>

class PulseLoop;

// One recording stream on a PulseAudioInput connection. The stream's callbacks run on the loop's thread, where
// each buffer of bufferFrames frames is converted; what they find reaches this object on the main thread. It holds
// the connection until it stops.
class PulseCapture final : public AudioCapture {
    Q_OBJECT
public:
    PulseCapture(std::shared_ptr<PulseLoop> pulse, QString id, AudioFormat format, int bufferFrames);
    ~PulseCapture() override;

    // Asks the server for the stream; false when it refused at once (startError says why). startFinished()
    // follows otherwise, once the server said whether it runs.
    bool begin();
    const QString& startError() const { return m_error; }

    QString deviceId() const override { return m_id; }
    AudioFormat format() const override { return m_format; }
    bool running() const override { return m_running; }
    void stop() override;

signals:
    void startFinished();

private:
    enum class Event { Ready, Failed, Ended };

    // With the loop's lock held: no callback of the stream runs afterwards.
    void release();

    // On the loop's thread.
    static void onState(pa_stream* stream, void* userdata);
    static void onRead(pa_stream* stream, size_t, void* userdata);
    void convert();
    void tell(Event event, QString reason = {});

    // On the main thread.
    void told(Event event, const QString& reason);

    std::shared_ptr<PulseLoop> m_pulse;
    const QString m_id;
    const AudioFormat m_format;
    pa_stream* m_stream = nullptr;
    // The loop thread's.
    AudioConverter m_converter;
    const qint64 m_bufferBytes;
    QByteArray m_pending;
    // The main thread's.
    bool m_running = false;
    bool m_stopped = false;
    bool m_finished = false;
    QString m_error;
};
