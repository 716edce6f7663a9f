#pragma once

#include "dictation/ReplyCaptureSource.h"
#include "dictation/ShortPressHandler.h"
#include "dictation/VoiceSettingsOpener.h"

// The app's hooks as the tests fill them: this application's reply editors answer what a test sets, and short
// presses and openings of the voice settings are counted.
struct FakeDictationHooks final : ReplyCaptureSource, ShortPressHandler, VoiceSettingsOpener {
    std::optional<ReplyCapture> editor;
    std::optional<ReplyCapture> open;
    int shortPresses = 0;
    int settingsOpened = 0;

    std::optional<ReplyCapture> focusedEditor() override { return editor; }
    std::optional<ReplyCapture> openReply() override { return open; }
    void shortPress() override { ++shortPresses; }
    void openVoiceSettings() override { ++settingsOpened; }
};
