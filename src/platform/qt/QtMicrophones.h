#pragma once

#include "platform/Microphones.h"

#include <QtGlobal>

// The media module's side of Microphones: QtMultimedia's audio inputs (PulseAudio on Linux; without a
// PulseAudio server Qt lists none). Each capture runs its QAudioSource on a thread of its own, where every
// buffer is also converted.
class QtMicrophones final : public Microphones {
public:
    QList<AudioDevice> inputs() override;
    std::optional<QString> defaultInput() override;
    std::optional<AudioFormat> preferredFormat(const QString& deviceId) override;
    std::unique_ptr<QObject> watch(Watcher& watcher) override;
    std::unique_ptr<Capture> start(const QString& deviceId, AudioFormat format, int bufferFrames,
                                   Capture::Listener& listener) override;
};

// The module's entry point, which Microphones::load() resolves: the one QtMicrophones.
extern "C" Q_DECL_EXPORT Microphones* marlune_microphones();
