#pragma once

#include "l10n/Localization.h"
#include "ui/SettingsPage.h"

#include <QList>
#include <QString>

#include <functional>
#include <vector>

// Where an entry goes in the settings window.
enum class SettingsPlace {
    Tab,          // a tab of the bar, in the list's order, with its page; the voice tab shows its sub-pages
    VoiceInput,   // the voice tab's sub-pages
    VoiceHistory, // (framed 470 high)
    VoiceTerms,
    Group,     // a group the page of the tab `id` hosts, in the list's order
    BottomBar, // the bar under every tab, built once with the window
};

// A tab's page that hosts the groups listed for its tab, each built with the page.
using SettingsHostFactory = std::function<SettingsPage*(Defaults&, const QList<SettingsPageFactory>& groups)>;

struct SettingsPageEntry {
    SettingsPlace place;
    SettingsPageFactory make;
    // A tab's id (the value of settingsTab that selects it), or the tab a group belongs to.
    QString id{};
    // A tab's title and symbol.
    LocalizedText title{};
    QString symbol{};
    // A tab's page that hosts groups, in place of make.
    SettingsHostFactory host{};
};

// Everything the settings window shows, in order: its tabs, the pages other subsystems bring and the groups
// their pages host. A place no entry names shows nothing: a tab without a page shows an empty page area, a
// voice sub-page no entry names stays empty, there is no bottom bar.
using SettingsPages = std::vector<SettingsPageEntry>;
