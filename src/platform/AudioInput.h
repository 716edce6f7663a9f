#pragma once

#include "platform/SharedBackend.h"
#include "platform/WatchCount.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

// One audio input of the system.
struct AudioDevice {
    QString id;   // stable while the device is there
    QString name; // for people

    bool operator==(const AudioDevice&) const = default;
};

// A device's capture format before conversion.
struct AudioFormat {
    int sampleRate = 0;
    int channels = 0;

    bool operator==(const AudioFormat&) const = default;
};

// The capture of one recording. Every captured buffer is converted on the audio thread to 16 kHz mono 16-bit
// samples (AudioConverter) and handed to the main thread, in order.
class AudioCapture : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString deviceId() const = 0;
    virtual AudioFormat format() const = 0;
    // Capturing now: false once it stopped on its own (the device went away, an error) or was stopped.
    virtual bool running() const = 0;
    // Stops at once: no samples arrive afterwards.
    virtual void stop() = 0;

signals:
    void samples(const QList<qint16>& converted);
    // It stopped on its own.
    void stateChanged();
};

// The microphones (the sound server's inputs: PulseAudio's, or PipeWire's PulseAudio, on Linux). The lists are
// read from a connection to the server that reach() makes; before it, and once the server went, they are nothing.
// While watched, a server that starts, or comes back, is connected to and listed, so devicesChanged() tells it as
// it tells a server that goes. Main thread only.
class AudioInput : public QObject, public WatchCount, public SharedBackend<AudioInput> {
    Q_OBJECT
public:
    struct Started {
        // Why there is no capture.
        enum class Failure {
            None,
            NoServer, // the sound server is not running or cannot be reached
            NoDevice, // the device is not there (any more)
            Timeout,  // the server did not start the capture in time
            Refused,  // the server refused the capture: error is its reason
            Stopped,  // the capture stopped as it started
        };
        std::unique_ptr<AudioCapture> capture;
        Failure failure = Failure::None;
        QString error; // when capture is null: the server's reason, else developer text
    };

    using QObject::QObject;

    // Connects to the sound server unless connected, within a bounded time: whether it can be reached. A server
    // that went and came back is reached anew.
    virtual QCoro::Task<bool> reach() = 0;
    // Drops the connection and the captures on it; the next use connects anew.
    virtual void reconnect() = 0;
    // Nothing when the list cannot be read (no connection to the server yet, or no server). A call without a
    // connection starts one, so a later call may answer.
    virtual std::optional<QList<AudioDevice>> devices() = 0;
    // The system's default input; nothing when there is none.
    virtual std::optional<QString> defaultDeviceId() = 0;
    // The device's capture format; nothing when the device is not there.
    virtual std::optional<AudioFormat> format(const QString& deviceId) = 0;
    // Starts capturing from the device in its format.
    virtual QCoro::Task<Started> start(QString deviceId, AudioFormat format) = 0;

signals:
    // The list of devices changed (one came, one went, the default moved, the server came or went).
    void devicesChanged();
};
