#pragma once

#include "dictation/ReplyCaptureSource.h"
#include "dictation/ShortPressHandler.h"

// The app's hooks as the tests fill them: this application's reply editors answer what a test sets, and short
// presses are counted.
struct FakeDictationHooks final : ReplyCaptureSource, ShortPressHandler {
    std::optional<ReplyCapture> editor;
    std::optional<ReplyCapture> open;
    int shortPresses = 0;

    std::optional<ReplyCapture> focusedEditor() override { return editor; }
    std::optional<ReplyCapture> openReply() override { return open; }
    void shortPress() override { ++shortPresses; }
};
