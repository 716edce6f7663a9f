#pragma once

#include "app/SettingsWindowService.h"
#include "settings/SettingsPages.h"

#include <algorithm>

// The app's tabs, as the settings window shows them, with the pages a test brings: general, account and phone
// link keep their own pages, the status tab and the other subsystems' places stay empty unless the test names
// them, and no groups come along. A test's tab entry gives that tab's page; any other entry is added.
inline SettingsPages appSettingsTabs(const SettingsPages& pages = {}, RelayClient* relay = nullptr,
                                     ScreenModel* screens = nullptr) {
    SettingsPages tabs;
    for (SettingsPageEntry& entry : SettingsWindowService::appPages({}, {}, relay, screens)) {
        if (entry.place != SettingsPlace::Tab)
            continue;
        if (entry.id == QLatin1String("status")) {
            entry.make = {};
            entry.host = {};
        }
        tabs.push_back(std::move(entry));
    }
    for (const SettingsPageEntry& given : pages) {
        const auto tab = std::find_if(tabs.begin(), tabs.end(), [&given](const SettingsPageEntry& entry) {
            return given.place == SettingsPlace::Tab && entry.place == SettingsPlace::Tab &&
                   entry.id == given.id;
        });
        if (tab == tabs.end()) {
            tabs.push_back(given);
        } else {
            tab->make = given.make;
            tab->host = given.host;
        }
    }
    return tabs;
}
