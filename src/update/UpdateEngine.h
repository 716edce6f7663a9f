#pragma once

#include <QObject>
#include <QString>

#include <optional>

class UpdateEngineDelegate;

// The component that checks, downloads, verifies and installs updates, and shows its own window for a check
// the user asked for. The update driver decides when it checks and what the user is told; the engine reports
// through its delegate. Main thread only.
class UpdateEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The delegate gets every callback from then on; set once, before startUpdater().
    virtual void setDelegate(UpdateEngineDelegate* delegate) = 0;
    virtual void startUpdater() = 0;
    // A check the user asked for: the engine's window shows its progress and result.
    virtual void checkForUpdates() = 0;
    // A check without a window unless the delegate asks for one.
    virtual void checkForUpdatesInBackground() = 0;
    virtual bool sessionInProgress() const = 0;
    // A check may start now (canCheckForUpdatesChanged follows it).
    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool automatically) = 0;
    // False for a copy whose updates come from where it was installed from: it never checks.
    virtual bool updatesThisCopy() const = 0;
    // The running copy's version and build; none when it does not know them.
    virtual std::optional<QString> runningVersion() const = 0;
    virtual std::optional<QString> runningBuild() const = 0;
    // Brings the engine's window to the front, when it has one.
    virtual void activate() = 0;
    // The last step of the application's exit, taken only when the exit agreed to install: a staged update
    // becomes the current copy.
    virtual void installOnExit() = 0;
    // After the exit, once this instance no longer holds the reopen channel: starts the new copy when the
    // user asked for an installation with a relaunch and the installation took place.
    virtual void relaunchAfterExit() = 0;

signals:
    void canCheckForUpdatesChanged(bool canCheck);
    void automaticallyDownloadsUpdatesChanged(bool automatically);
};
