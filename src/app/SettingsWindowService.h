#pragma once

#include "island/IslandServices.h"
#include "settings/SettingsPages.h"

#include <functional>
#include <memory>

class Defaults;
class MarluneUpdater;
class RelayClient;
class ScreenModel;
class SettingsWindow;

// The settings window as the island's "更多设置" opens it: made on first use, kept until exit.
class SettingsWindowService final : public IslandSettingsWindow {
public:
    SettingsWindowService(Defaults& defaults, SettingsPages pages);
    ~SettingsWindowService() override;

    void open() override;
    // Null until the first open().
    SettingsWindow* window() const { return m_window.get(); }

    // The window's tabs and the pages the other subsystems bring to it. The status tab hosts the update group of
    // the updater given (asked for when the page is made; none: no group there). quit: the recovery bar's
    // "退出 Marlune" (the delegate's guarded quit). relay null: RelayClient::shared(); screens null:
    // ScreenModel::shared().
    static SettingsPages appPages(std::function<MarluneUpdater*()> updater = {},
                                  std::function<void()> quit = {}, RelayClient* relay = nullptr,
                                  ScreenModel* screens = nullptr);

private:
    Defaults& m_defaults;
    SettingsPages m_pages;
    std::unique_ptr<SettingsWindow> m_window;
};
