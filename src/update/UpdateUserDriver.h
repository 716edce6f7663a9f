#pragma once

#include "l10n/Localization.h"
#include "update/UpdateEngineDelegate.h"

#include <QObject>

// The signed-archive updater's window: what it shows during a check the user asked for, and the user's
// answer to an update. The app's is a small dialog; tests answer on their own. Main thread only.
class UpdateUserDriver : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Opens the window on "checking".
    virtual void showChecking() = 0;
    // The update with its notes and the three choices (install and relaunch, install on quit, skip).
    virtual void showUpdate(const FoundUpdate& update, bool downloaded) = 0;
    // Download progress; total is the archive's size.
    virtual void showProgress(qint64 received, qint64 total) = 0;
    // A step under way (verifying, installing), the choices gone.
    virtual void showStatus(const LocalizedText& text) = 0;
    // The end of the check: no update, or a failure; the window can only be closed.
    virtual void showMessage(const LocalizedText& text) = 0;
    virtual void activate() = 0;
    virtual void close() = 0;

signals:
    // The user's answer to showUpdate(); closing the window then is Dismiss.
    void chose(UpdateChoice choice);
};
