#pragma once

#include "dictation/ReplyCaptureSource.h"
#include "dictation/ShortPressHandler.h"
#include "dictation/VoiceSettingsOpener.h"
#include "island/MarluneIslandController.h"

#include <QPointer>

class CodexInput;
class IslandSettingsWindow;
class VoiceController;

// The app's dictation: the text filler and the voice controller over the platform's backends, with the reply
// drafts of reply/, made on first use and kept to process exit; and the hooks the controller asks of the app.
// Main thread only.
class AppDictation final : public ReplyCaptureSource, public ShortPressHandler, public VoiceSettingsOpener {
public:
    static AppDictation& shared();

    CodexInput& input();
    VoiceController& controller();

    // The island whose short-press action the dictation key runs; none (before the island is made, and in
    // the command-line modes): a short press does nothing.
    void setIsland(MarluneIslandController* island) { m_island = island; }
    // The settings window the voice settings open in; none (in the command-line modes): only the tab is chosen.
    void setSettingsWindow(IslandSettingsWindow* window) { m_settingsWindow = window; }

    // The reply field that has the keyboard in the active window, when it shows its stored draft unchanged.
    std::optional<ReplyCapture> focusedEditor() override;
    // The island's open task page, while the island is expanded on it and has the keyboard: its draft with
    // the range at the end. None before the island is made and in the command-line modes.
    std::optional<ReplyCapture> openReply() override;
    void shortPress() override;
    void openVoiceSettings() override;

private:
    AppDictation() = default;

    QPointer<MarluneIslandController> m_island;
    IslandSettingsWindow* m_settingsWindow = nullptr;
};
