#pragma once

// The microphones the user can choose for dictation, and which one a stored choice ("voiceInputUID", empty for
// the system's default) stands for now. The recording binds the device resolved when it starts, the default
// included, so a later change of the default does not move a recording that runs.

#include "platform/Result.h"
#include "relay/RelayError.h"

#include <QList>
#include <QString>

#include <optional>

class AudioInput;

struct VoiceInputDevice {
    QString id; // what "voiceInputUID" stores
    QString name;

    bool operator==(const VoiceInputDevice&) const = default;

    // The inputs with a name, without PulseAudio's monitor sources (the loopback of an output, id ending in
    // ".monitor"), sorted by name in the interface language's order with numbers compared as numbers ("Mic 2"
    // before "Mic 10"); equal names keep the system's order. Fails with "声音服务器未运行或无法连接。" when
    // the system's list cannot be read (no connection to the sound server).
    static Result<QList<VoiceInputDevice>, RelayError> available(AudioInput& audio);
    // The listed device with that id; for the empty id, the listed device that is the system's default now.
    static std::optional<VoiceInputDevice> resolved(AudioInput& audio, const QString& id,
                                                    const QList<VoiceInputDevice>& devices);
};
