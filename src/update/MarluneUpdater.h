#pragma once

#include "l10n/Localization.h"
#include "update/UpdateEngineDelegate.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class Defaults;
class LoopTimer;
class NetworkReachability;
class UpdateEngine;
class UpdateHost;
class WakeNotifier;

// Keeps the application up to date through an update engine: decides when it checks (its own schedule,
// after a wake and when the network comes back, while due; the network is followed from the first automatic
// check on, so a copy that never checks never loads its backend), what the user is told at each step, and whether
// an installation (which quits the application) may go ahead. A background check that finds an update shows
// no window: the island raises a reminder once per build the next time its panel opens. changed() follows
// every change of the published state. Main thread only.
class MarluneUpdater : public QObject, public UpdateEngineDelegate {
    Q_OBJECT
public:
    MarluneUpdater(Defaults& defaults, UpdateEngine& engine, UpdateHost& host,
                   std::unique_ptr<LoopTimer> timer, Clock& clock, WakeNotifier& wake,
                   NetworkReachability& network, QObject* parent = nullptr);
    ~MarluneUpdater() override;

    // Published state.
    LocalizedText statusText() const { return m_statusText; }
    // The update found: its version and, in parentheses, its build.
    std::optional<QString> latest() const { return m_latest; }
    // When a check last reached the feed (seconds since 1970).
    std::optional<double> lastSuccess() const { return m_lastSuccess; }
    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    bool reminder() const { return m_reminder; }
    bool installDeferred() const { return m_installDeferred; }
    bool automaticChecks() const { return m_automaticChecks; }
    bool automaticDownloads() const { return m_automaticDownloads; }
    // False for a copy whose updates come from where it was installed from: it never checks by itself.
    bool updatesThisCopy() const;
    // Stores the value and arms or cancels the timer.
    void setAutomaticChecks(bool on);
    // Pushes the value to the engine when it differs from the engine's.
    void setAutomaticDownloads(bool on);

    // What the quit guard reads.
    bool installing() const { return m_installing; }
    bool preparedForQuit() const { return m_preparedForQuit; }
    double nextCheck() const { return m_nextCheck; }
    std::optional<QString> availableBuild() const { return m_availableBuild; }

    // Once, after launch: starts the engine and the automatic checks.
    void start();
    // The user's action: resume a put-off installation, or a check with the engine's window.
    void check();
    // The island's panel opened: raises the reminder once per build.
    void panelOpened();
    // The reminder's close button: hidden, and not raised again for this build.
    void dismissReminder();
    // May an installation (which quits the application) go ahead now? The reason when not is statusText.
    bool prepareInstallation();

    // The settings button's title.
    LocalizedText actionTitle() const;
    // "0.1.0 (1)"; a part the copy does not know reads "—".
    QString currentVersion() const;
    // The user text of a failed cycle, rendered in the interface language.
    static QString failureMessage(const UpdateError& error);

    // The engine's callbacks.
    void didFindValidUpdate(const FoundUpdate& update) override;
    void didNotFindUpdate(const UpdateError& error) override;
    void didFinishUpdateCycle(UpdateCheckKind kind, const std::optional<UpdateError>& error) override;
    void userDidMakeChoice(UpdateChoice choice, const FoundUpdate& update, UpdateState state) override;
    void willDownloadUpdate(const FoundUpdate& update) override;
    void didDownloadUpdate(const FoundUpdate& update) override;
    void didExtractUpdate(const FoundUpdate& update) override;
    bool willInstallUpdateOnQuit(const FoundUpdate& update, std::function<void()> installNow) override;
    bool shouldPostponeRelaunch(const FoundUpdate& update, std::function<void()> resume) override;
    bool supportsGentleScheduledUpdateReminders() const override { return true; }
    bool shouldHandleShowingScheduledUpdate(const FoundUpdate& update, bool immediateFocus) override;
    void willHandleShowingUpdate(bool handleShowingUpdate, const FoundUpdate& update,
                                 UpdateState state) override;
    void didReceiveUserAttention(const FoundUpdate& update) override;
    void willFinishUpdateSession() override;
    void willShowModalAlert() override;

signals:
    void changed();
    // Just before a window of the engine may appear: the island collapses and hides its notices.
    void uiWillShow();

private:
    void schedule();
    void checkIfDue();
    void succeeded();
    void announceWindow();
    void setStatus(LocalizedText text);
    void setReminder(bool reminder);
    double now() const;

    Defaults& m_defaults;
    UpdateEngine& m_engine;
    UpdateHost& m_host;
    std::unique_ptr<LoopTimer> m_timer;
    Clock& m_clock;
    WakeNotifier& m_wake;
    NetworkReachability& m_network;

    LocalizedText m_statusText;
    std::optional<QString> m_latest;
    std::optional<double> m_lastSuccess;
    bool m_canCheckForUpdates = false;
    bool m_reminder = false;
    bool m_installDeferred = false;
    bool m_automaticChecks = true;
    bool m_automaticDownloads = true;

    bool m_started = false;
    bool m_retried = false;
    double m_nextCheck = 0;
    std::optional<QString> m_availableBuild;
    std::function<void()> m_deferredInstall;
    bool m_installing = false;
    bool m_preparedForQuit = false;
};
