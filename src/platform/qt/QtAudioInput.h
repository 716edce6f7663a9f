#pragma once

#include "platform/AudioInput.h"
#include "platform/Microphones.h"

// QtMultimedia's audio inputs (PulseAudio on Linux; without a PulseAudio server Qt lists none), through the
// media module (Microphones). Each capture runs its QAudioSource on a thread of its own, where every buffer is
// also converted. Nothing of the audio system is touched before the first listing or capture (a dictation):
// until then the media module is not loaded, the app holds no connection to the sound server, and no device
// change is told (nobody has seen a device yet).
class QtAudioInput final : public AudioInput, private Microphones::Watcher {
    Q_OBJECT
public:
    // Start of a capture that does not answer in this long counts as failed.
    static constexpr int kStartTimeoutMs = 5000;
    // Buffers of this many frames are converted and handed on.
    static constexpr int kBufferFrames = 4096;

    explicit QtAudioInput(QObject* parent = nullptr);
    ~QtAudioInput() override;

    std::optional<QList<AudioDevice>> devices() override;
    std::optional<QString> defaultDeviceId() override;
    std::optional<AudioFormat> format(const QString& deviceId) override;
    QCoro::Task<Started> start(QString deviceId, AudioFormat format) override;

private:
    // The media module's inputs, their change signal followed from the first use on; null when the module
    // cannot load.
    Microphones* microphones();
    void inputsChanged() override;

    std::unique_ptr<QObject> m_watch;
};
