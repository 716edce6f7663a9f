#pragma once

// Opens the voice tab's input page in the settings window (the step that helps after a refusal of dictation);
// filled by the app.
class VoiceSettingsOpener {
public:
    virtual ~VoiceSettingsOpener() = default;
    virtual void openVoiceSettings() = 0;
};
