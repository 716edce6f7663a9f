#pragma once

#include "l10n/Localization.h"
#include "platform/OptionalService.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QStringList>

#include <functional>
#include <optional>

class QAction;
class QSystemTrayIcon;

// What the application delegate uses of the services other subsystems provide. Each service implements
// its interface (or an adapter does). What every run has is given by reference; what a launch mode leaves out
// (the model preparation starts none of the desktop's services, the desktop no model preparation) is given as
// noService, and its start-up, quit-guard and shutdown steps are left out.
namespace shell {

// The status-icon visibility monitor.
class StatusIconMonitor {
public:
    virtual ~StatusIconMonitor() = default;
    // quit: the status menu's quit (offered beside the warning when the icon cannot be seen); trayColour is
    // told the colour (0xRRGGBB) the tray publishes for its icons (none: it publishes none) whenever that
    // changes.
    virtual void start(QSystemTrayIcon* item, QAction* quit,
                       std::function<void(std::optional<unsigned>)> trayColour) = 0;
    virtual void check() = 0;
};

// The island controller, made once at start-up and kept.
class Island {
public:
    virtual ~Island() = default;
    virtual void show(bool quota) = 0;
    // Tells a message in passing beside the island, where it shows whether or not the desktop has a tray; it
    // needs no answer and goes by itself.
    virtual void tell(const LocalizedText& message) = 0;
    // Restarts reading Codex; answers whether a new Codex snapshot arrived.
    virtual QCoro::Task<bool> reconnectCodex() = 0;
};

// Makes the island at start-up (its windows need the application running).
class IslandMaker {
public:
    virtual ~IslandMaker() = default;
    virtual Island* make() = 0;
};

// A service made or woken at launch that needs no stop (the voice overlay, the music controller).
class StartStep {
public:
    virtual ~StartStep() = default;
    virtual void start() = 0;
};

// A service with a start at launch and a stop at exit (the Codex observer, the relay client).
class StartStop {
public:
    virtual ~StartStop() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// The relay's desktop task-list publisher.
class RelayDesktop {
public:
    virtual ~RelayDesktop() = default;
    virtual void start() = 0;
    // Cancels and clears its loop, when one runs.
    virtual void cancelLoop() = 0;
};

// The dictation controller.
class Voice {
public:
    virtual ~Voice() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool updateBusy() const = 0;
    virtual void interrupt(const LocalizedText& message) = 0;
    virtual bool preserveForUpdate() = 0;
    virtual void resetInput() = 0;
    virtual LocalizedText recoveryMessageText() const = 0;
};

// The update driver.
class Updater {
public:
    virtual ~Updater() = default;
    virtual void start() = 0;
    // installing or preparedForQuit
    virtual bool pendingAtQuit() const = 0;
    virtual bool prepareInstallation() = 0;
    virtual LocalizedText statusText() const = 0;
    // The last step of the shutdown, taken only when prepareInstallation() agreed during this exit: the
    // staged update becomes the installed copy.
    virtual void installOnExit() = 0;
};

// The new-session store: whether a session is being created.
class NewSessions {
public:
    virtual ~NewSessions() = default;
    virtual bool submitting() const = 0;
};

// The display-sleep assertion.
class KeepAwake {
public:
    virtual ~KeepAwake() = default;
    // Releases the assertion; false when that failed.
    virtual bool release() = 0;
};

// What "--prepare-voice-models" runs: the voice models prepared (downloaded when needed), then the result.
class VoiceModels {
public:
    virtual ~VoiceModels() = default;
    virtual QCoro::Task<void> prepare(bool download, bool manual) = 0;
    virtual bool ready() const = 0;
    virtual LocalizedText messageText() const = 0;
};

// What "--capability-check" prints: the input capability check and whether a key is down.
class CapabilityReport {
public:
    virtual ~CapabilityReport() = default;
    virtual QJsonObject capability() = 0;
    // true when a physical key is down, false when none is, nothing when the keyboard cannot be read.
    virtual std::optional<bool> anyKeyDown() = 0;
};

// A message box: buttons in order (the first is the default); answers the index of the button chosen. It
// shows above the window the user is in and takes the keyboard focus.
struct Alert {
    QString message;
    QString informative;
    QStringList buttons;
};

class Alerts {
public:
    virtual ~Alerts() = default;
    virtual int run(const Alert& alert) = 0;
};

// The settings as the quit guard and the exit write them out.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // Writes the settings now; false when that failed.
    virtual bool sync() = 0;
};

// Where a command-line mode prints its result (standard output).
class Output {
public:
    virtual ~Output() = default;
    virtual void write(const QByteArray& bytes) = 0;
};

struct Services {
    // Every run has these.
    Alerts& alerts;
    SettingsStore& settings;
    Output& out;
    // A launch mode leaves some of these out.
    OptionalService<StatusIconMonitor> statusIconMonitor;
    OptionalService<IslandMaker> island;
    OptionalService<StartStep> voiceOverlay;
    OptionalService<StartStop> codexObserver;
    OptionalService<StartStop> relayClient;
    OptionalService<RelayDesktop> relayDesktop;
    OptionalService<Voice> voice;
    OptionalService<StartStep> music;
    OptionalService<Updater> updater;
    OptionalService<NewSessions> newSessions;
    OptionalService<KeepAwake> keepAwake;
    OptionalService<VoiceModels> voiceModels;
    OptionalService<CapabilityReport> capabilityReport;
};

} // namespace shell
