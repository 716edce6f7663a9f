#pragma once

#include "platform/MenuBarProbe.h"

#include <memory>

// The tray is reachable when Qt sees one and a StatusNotifier host (D-Bus) or an XEmbed tray (X11) is there;
// a fullscreen active window covers it for the moment. Each D-Bus or X query waits at most kQueryTimeoutMs.
class LinuxMenuBarProbe final : public MenuBarProbe {
public:
    static constexpr int kQueryTimeoutMs = 500;

    MenuBarVisibility probe(const MenuBarProbeInput& input) override;
    bool settingsKnown() override;
    bool openSettings(MenuBarVisibility visibility) override;
};

// The X facts of the display: whether the XEmbed tray selection of its default screen has an owner and
// whether the active window is fullscreen. Absent tray answer when the display cannot be asked in time.
struct MenuBarX11Facts {
    std::optional<bool> xembedTray;
    bool fullscreen = false;
};
MenuBarX11Facts readMenuBarX11Facts(const QByteArray& display, int queryTimeoutMs);

std::unique_ptr<MenuBarProbe> makeMenuBarProbe();
