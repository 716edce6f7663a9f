#pragma once

#include "platform/TrayProbe.h"

// The tray is reachable when Qt sees one and a StatusNotifier host (D-Bus) or an XEmbed tray (X11) is there;
// a fullscreen active window covers it for the moment. Each D-Bus or X query waits at most kQueryTimeoutMs.
class X11TrayProbe final : public TrayProbe {
public:
    static constexpr int kQueryTimeoutMs = 500;

    TrayVisibility probe(const TrayProbeInput& input) override;
    bool settingsKnown() override;
    std::optional<unsigned> trayForeground() override { return m_trayForeground; }
    bool openSettings(TrayVisibility visibility) override;

private:
    std::optional<unsigned> m_trayForeground; // the last probe's, on the probing thread
};

// The X facts of the display: whether the XEmbed tray selection of its default screen has an owner, the
// "normal" colour that tray publishes for its icons (0xRRGGBB), and whether the active window is fullscreen.
// Absent tray answer when the display cannot be asked in time.
struct TrayX11Facts {
    std::optional<bool> xembedTray;
    std::optional<unsigned> trayForeground;
    bool fullscreen = false;
};
TrayX11Facts readTrayX11Facts(const QByteArray& display, int queryTimeoutMs);
