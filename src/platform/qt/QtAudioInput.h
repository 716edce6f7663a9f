#pragma once

#include "platform/AudioInput.h"

class QMediaDevices;

// QtMultimedia's audio inputs (PulseAudio on Linux; without a PulseAudio server Qt lists none). Each capture
// runs its QAudioSource on a thread of its own, where every buffer is also converted. Nothing of the audio
// system is touched before the first listing or capture (a dictation): until then the app holds no connection
// to the sound server, and no device change is told (nobody has seen a device yet).
class QtAudioInput final : public AudioInput {
    Q_OBJECT
public:
    // Start of a capture that does not answer in this long counts as failed.
    static constexpr int kStartTimeoutMs = 5000;
    // Buffers of this many frames are converted and handed on.
    static constexpr int kBufferFrames = 4096;

    explicit QtAudioInput(QObject* parent = nullptr);

    std::optional<QList<AudioDevice>> devices() override;
    std::optional<QString> defaultDeviceId() override;
    std::optional<AudioFormat> format(const QString& deviceId) override;
    QCoro::Task<Started> start(QString deviceId, AudioFormat format) override;

private:
    // The device list's change signal, from the first use on.
    void watchDevices();

    QMediaDevices* m_devices = nullptr;
};
