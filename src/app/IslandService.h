#pragma once

#include "app/SettingsWindowService.h"
#include "app/ShellServices.h"

#include <functional>
#include <memory>

class AppReplyVoice;
class ControllerVoice;
class DriverIslandUpdates;
class IslandViewContext;
class MarluneIslandController;
class UpdaterService;

// The island controller with its views, made at start-up; the menu's show and reconnect actions and the
// reopen handler go through it. Its windows must go before the application object does.
//
// The body hosts the task page and the new-session composer. The reply drafts are reply/'s one store, which
// the dictation fills too, so one store alone writes their file.
class IslandService final : public shell::Island, public shell::IslandMaker {
public:
    explicit IslandService(UpdaterService& updates);
    ~IslandService() override;

    shell::Island* make() override;
    void show(bool quota) override;
    void tell(const LocalizedText& message) override;
    QCoro::Task<bool> reconnectCodex() override;
    // The settings window's "退出 Marlune" goes through the delegate's quit guard.
    void setQuit(std::function<void()> quit) { m_quit = std::move(quit); }

private:
    UpdaterService& m_updaterService;
    std::function<void()> m_quit;
    std::unique_ptr<ControllerVoice> m_voice; // made with the island: command-line modes make no controller
    std::unique_ptr<AppReplyVoice> m_replyVoice;
    std::unique_ptr<DriverIslandUpdates> m_updates;
    SettingsWindowService m_settingsWindow;
    // The views (in the controller's windows) go first, then what they observe.
    std::unique_ptr<IslandViewContext> m_context;
    std::unique_ptr<MarluneIslandController> m_controller;
};
