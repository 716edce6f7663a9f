#pragma once

#include "update/UpdateError.h"

#include <QString>

#include <functional>
#include <optional>

// An update the feed offers.
struct FoundUpdate {
    QString displayVersion; // "0.1.1"
    QString build;          // "2"
    QString notes;          // plain text, may be empty
};

// Where the update stands when its window shows it.
struct UpdateState {
    enum Stage { NotDownloaded = 0, Downloaded = 1, Installing = 2 };
    int stage = NotDownloaded;
};

// The user's answer in the update's window; only skipping means anything to the driver.
enum class UpdateChoice {
    Skip = 0,
    InstallAndRelaunch = 1,
    Dismiss = 2,
    InstallOnQuit = 3,
};

enum class UpdateCheckKind { UserInitiated, Background };

// What an update engine tells its driver as a cycle goes on, in the order it happens. Main thread only.
class UpdateEngineDelegate {
public:
    virtual ~UpdateEngineDelegate() = default;

    virtual void didFindValidUpdate(const FoundUpdate& update) = 0;
    virtual void didNotFindUpdate(const UpdateError& error) = 0;
    // The cycle ended; no error, or NoUpdate, is a success.
    virtual void didFinishUpdateCycle(UpdateCheckKind kind, const std::optional<UpdateError>& error) = 0;
    virtual void userDidMakeChoice(UpdateChoice choice, const FoundUpdate& update, UpdateState state) = 0;
    virtual void willDownloadUpdate(const FoundUpdate& update) = 0;
    virtual void didDownloadUpdate(const FoundUpdate& update) = 0;
    virtual void didExtractUpdate(const FoundUpdate& update) = 0;
    // The update waits for the application to quit. True: the delegate keeps installNow and calls it when it
    // wants the update installed and the application relaunched at once; false: it is installed at quit.
    virtual bool willInstallUpdateOnQuit(const FoundUpdate& update, std::function<void()> installNow) = 0;
    // The engine is about to quit the application to install and relaunch. True puts that off: the
    // delegate keeps resume and calls it when the application may quit.
    virtual bool shouldPostponeRelaunch(const FoundUpdate& update, std::function<void()> resume) = 0;
    // With gentle reminders, an update a background check finds is shown only when the delegate wants it.
    virtual bool supportsGentleScheduledUpdateReminders() const = 0;
    virtual bool shouldHandleShowingScheduledUpdate(const FoundUpdate& update, bool immediateFocus) = 0;
    virtual void willHandleShowingUpdate(bool handleShowingUpdate, const FoundUpdate& update,
                                         UpdateState state) = 0;
    // The update's window is in front of the user.
    virtual void didReceiveUserAttention(const FoundUpdate& update) = 0;
    virtual void willFinishUpdateSession() = 0;
    // The window is about to tell the user something (no update, a failure).
    virtual void willShowModalAlert() = 0;
};
