#pragma once

#include "ui/SettingsPage.h"

#include <QWidget>

#include <functional>

// The settings window's pages that other subsystems bring, filled in by the app. An empty slot shows
// nothing: the status tab's page area stays empty, the general page leaves the group out.
struct SettingsPages {
    SettingsPageFactory status;       // the readiness page of the status tab
    SettingsPageFactory voiceInput;   // the voice tab's sub-pages
    SettingsPageFactory voiceHistory; // (framed 470 high)
    SettingsPageFactory voiceTerms;
    SettingsPageFactory systemTools; // the general page's system-tools group
    SettingsPageFactory music;       // the general page's "实验功能" group with its disclosure
    // The bar under every tab (the voice recovery controls); none: no bar.
    std::function<QWidget*()> recoveryBar;
};
