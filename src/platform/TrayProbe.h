#pragma once

#include "platform/SharedBackend.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the status-icon check found.
enum class TrayVisibility { Checking, Visible, Hidden, TemporarilyHidden, Unavailable };

// Plain values gathered on the main thread and copied to the probe.
struct TrayProbeInput {
    bool trayAvailable =
        false;          // QSystemTrayIcon::isSystemTrayAvailable(), which must be asked on the main thread
    bool x11 = false;   // the app runs on the xcb platform
    QByteArray display; // the X display the app uses
};

// Checks whether the status item can be seen and reached. probe() runs off the main thread and keeps each
// query it makes within its own short time limit.
class TrayProbe : public SharedBackend<TrayProbe> {
public:
    virtual ~TrayProbe() = default;
    virtual TrayVisibility probe(const TrayProbeInput& input) = 0;
    // Off the main thread, beside probe(): whether this desktop has settings for its status area that
    // openSettings() can open.
    virtual bool settingsKnown() = 0;
    // Off the main thread, after probe(): the colour (0xRRGGBB) the XEmbed tray asks its icons to be drawn in
    // (_NET_SYSTEM_TRAY_COLORS), as that probe found it; none when the tray publishes none.
    virtual std::optional<unsigned> trayForeground() = 0;
    // Main thread: opens the desktop's own settings for its status area; false when none is known here.
    virtual bool openSettings(TrayVisibility visibility) = 0;
};

// What the Linux probe learnt; an absent answer means the question could not be answered (in time).
struct TrayFacts {
    bool trayAvailable = false;
    std::optional<bool> notifierHost; // a StatusNotifierWatcher with a registered host
    std::optional<bool> xembedTray;   // the XEmbed tray selection has an owner
    bool fullscreen = false;          // the active window is fullscreen
};

TrayVisibility decideTrayVisibility(const TrayFacts& facts);

// Asks the session bus whether org.kde.StatusNotifierWatcher has a host registered. No watcher (or no bus)
// is false; an error or no answer within timeoutMs is absent. Blocking: call it off the main thread.
std::optional<bool> statusNotifierHostRegistered(int timeoutMs);

// The desktop's own settings commands for XDG_CURRENT_DESKTOP (a colon-separated list), best first; empty
// when the desktop is not known.
QList<QStringList> traySettingsCandidates(const QString& currentDesktop);
