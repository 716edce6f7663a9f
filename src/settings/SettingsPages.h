#pragma once

#include "ui/SettingsPage.h"

#include <vector>

// Where a page another subsystem brings goes in the settings window.
enum class SettingsPlace {
    StatusTab,    // the status tab's page
    VoiceInput,   // the voice tab's sub-pages
    VoiceHistory, // (framed 470 high)
    VoiceTerms,
    GeneralGroup, // a group at the end of the general page, in the list's order
    BottomBar,    // the bar under every tab, built once with the window
};

struct SettingsPageEntry {
    SettingsPlace place;
    SettingsPageFactory make;
};

// The pages the app plugs into the settings window, in order. A place no entry names shows nothing: the
// status tab's page area stays empty, the general page has no further group, there is no bottom bar.
using SettingsPages = std::vector<SettingsPageEntry>;
