#pragma once

#include "island/IslandServices.h"
#include "settings/SettingsPages.h"

#include <functional>
#include <memory>

class Defaults;
class MarluneUpdater;
class RelayClient;
class SettingsWindow;

// The settings window as the island's "更多设置" opens it: made on first use, kept until exit.
class SettingsWindowService final : public IslandSettingsWindow {
public:
    // relay null: RelayClient::shared().
    SettingsWindowService(Defaults& defaults, SettingsPages pages, RelayClient* relay = nullptr);
    ~SettingsWindowService() override;

    void open() override;
    // Null until the first open().
    SettingsWindow* window() const { return m_window.get(); }

    // The pages the other subsystems bring to the window; each comes here as it arrives. The readiness page
    // hosts the update group of the updater given (asked for when the page is made; none: no group there).
    // quit: the recovery bar's "退出 Marlune" (the delegate's guarded quit).
    static SettingsPages appPages(std::function<MarluneUpdater*()> updater = {},
                                  std::function<void()> quit = {});

private:
    Defaults& m_defaults;
    SettingsPages m_pages;
    RelayClient* m_relay;
    std::unique_ptr<SettingsWindow> m_window;
};
