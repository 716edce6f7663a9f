#pragma once

#include "dictation/ReplyCaptureSource.h"
#include "dictation/ShortPressHandler.h"
#include "island/MarluneIslandController.h"

#include <QPointer>

class CodexInput;
class VoiceController;

// The app's dictation: the text filler and the voice controller over the platform's backends, with the reply
// drafts of reply/, made on first use and kept to process exit; and the hooks the controller asks of the app.
// Main thread only.
class AppDictation final : public ReplyCaptureSource, public ShortPressHandler {
public:
    static AppDictation& shared();

    CodexInput& input();
    VoiceController& controller();

    // The island whose short-press action the dictation key runs; none (before the island is made, and in
    // the command-line modes): a short press does nothing.
    void setIsland(MarluneIslandController* island) { m_island = island; }

    // The reply field that has the keyboard in the active window, when it shows its stored draft unchanged.
    std::optional<ReplyCapture> focusedEditor() override;
    // The island has no task page yet: no open reply to dictate into.
    std::optional<ReplyCapture> openReply() override { return std::nullopt; }
    void shortPress() override;

private:
    AppDictation() = default;

    QPointer<MarluneIslandController> m_island;
};
