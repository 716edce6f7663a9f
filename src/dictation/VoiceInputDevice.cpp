/*
 * Builds the sorted list of selectable microphones and looks up a stored choice in it. available()
 * asks the sound system anew on each call, while resolved() searches the list its caller passes in
 * and asks only for the default's id. Neither keeps any state.
 */
#include "dictation/VoiceInputDevice.h"

#include "l10n/Localization.h"
#include "platform/AudioInput.h"

#include <QCollator>

#include <algorithm>

Result<QList<VoiceInputDevice>, RelayError> VoiceInputDevice::available(AudioInput& audio) {
    const std::optional<QList<AudioDevice>> listed = audio.devices();
    // No list is a failure, but an empty one, or one the filter below empties, is a success
    // without devices.
    if (!listed)
        return RelayError::rejected(tx("声音服务器未运行或无法连接。").displayString());
    QList<VoiceInputDevice> devices;
    for (const AudioDevice& device : *listed) {
        if (device.id.isEmpty() || device.name.isEmpty() || device.id.endsWith(QLatin1String(".monitor")))
            continue;
        devices.append({device.id, device.name});
    }
    // The interface language's order, never the C locale's (numeric mode does nothing under C).
    QCollator collator(L10n::locale());
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(devices.begin(), devices.end(),
                     [&](const VoiceInputDevice& a, const VoiceInputDevice& b) {
                         return collator.compare(a.name, b.name) < 0;
                     });
    return devices;
}

std::optional<VoiceInputDevice> VoiceInputDevice::resolved(AudioInput& audio, const QString& id,
                                                           const QList<VoiceInputDevice>& devices) {
    QString wanted = id;
    if (wanted.isEmpty()) {
        const std::optional<QString> fallback = audio.defaultDeviceId();
        if (!fallback || fallback->isEmpty())
            return std::nullopt;
        wanted = *fallback;
    }
    // A device that is no longer listed, or a default that available() filtered out, gives nullopt
    // instead of another microphone.
    for (const VoiceInputDevice& device : devices) {
        if (device.id == wanted)
            return device;
    }
    return std::nullopt;
}
