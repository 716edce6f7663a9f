#pragma once

#include "platform/SettingValue.h"

#include <QWidget>

#include <functional>

class Defaults;

namespace Setting {
// The settings window's selected tab: "status", "general", "voice", "account" or "mobile"; any other value
// shows the status page with no tab selected.
inline const SettingValue<QString> settingsTab{"settingsTab", QStringLiteral("status"),
                                               Defaults::Worth::Remembered};
// The voice tab's sub-page: "input", "history" or "terms"; any other value shows the input page.
inline const SettingValue<QString> voiceSettingsPage{"voiceSettingsPage", QStringLiteral("input"),
                                                     Defaults::Worth::Remembered};
} // namespace Setting

// A page of the settings window, built anew each time it is shown, so its view state starts afresh. Its
// settings live in the window's defaults; a page switches the window's tab by writing settingsTab (and
// voiceSettingsPage) there. Its accessible name is the title of its tab or sub-page.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(Defaults& defaults, QWidget* parent = nullptr);
    // A page that only holds a plain widget (taking it), for a control that keeps no settings of its own.
    static SettingsPage* holding(Defaults& defaults, QWidget* content);

    Defaults& defaults() const { return m_defaults; }

private:
    Defaults& m_defaults;
};

// Builds a page of a subsystem the settings window does not know; an empty factory (or a null page) leaves
// its place empty.
using SettingsPageFactory = std::function<SettingsPage*(Defaults&)>;
