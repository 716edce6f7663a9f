#pragma once

#include "app/ShellServices.h"
#include "update/SignedArchiveUpdates.h"
#include "update/UpdateHost.h"

#include <functional>
#include <memory>

class Clock;
class Defaults;
class LoopTimer;
class MarluneDelegate;
class MarluneUpdater;
class NetworkReachability;
class UpdateDialog;
class WakeNotifier;

// The self-update as the app wires it: the update driver over the signed-archive updater with its dialog,
// made on first use. It is the shell's updater, and it answers the updater's questions from the dictation and
// new-session services and quits and alerts through the delegate. Main thread.
class UpdaterService final : public shell::Updater, public UpdateHost {
public:
    // What the updater is made with: this copy's options, the standard defaults, the system clock and timer.
    struct Setup {
        SignedArchiveUpdates::Options options;
        Defaults* defaults = nullptr;
        Clock* clock = nullptr;
        std::function<std::unique_ptr<LoopTimer>()> makeTimer;

        static Setup standard();
    };

    UpdaterService(shell::Voice& voice, shell::NewSessions& sessions,
                   std::function<Setup()> setup = &Setup::standard);
    ~UpdaterService() override;

    // The delegate that quits and shows alerts; set before start().
    void attach(MarluneDelegate& delegate) { m_delegate = &delegate; }
    MarluneUpdater& updater();
    SignedArchiveUpdates& engine();
    UpdateDialog& dialog();
    // After the event loop has ended and the reopen channel is released.
    void relaunchAfterExit();

    void start() override;
    bool pendingAtQuit() const override;
    bool prepareInstallation() override;
    LocalizedText statusText() const override;
    void installOnExit() override;

    bool dictationBusy() const override { return m_voice.updateBusy(); }
    bool creatingSession() const override { return m_sessions.submitting(); }
    bool preserveForUpdate() override { return m_voice.preserveForUpdate(); }
    bool syncDefaults() override;
    void alert(const QString& message, const QString& informative) override;
    void quit() override;

private:
    shell::Voice& m_voice;
    shell::NewSessions& m_sessions;
    std::function<Setup()> m_setup;
    Defaults* m_defaults = nullptr;
    MarluneDelegate* m_delegate = nullptr;
    std::unique_ptr<WakeNotifier> m_wake;
    std::unique_ptr<NetworkReachability> m_network;
    std::unique_ptr<UpdateDialog> m_dialog;
    std::unique_ptr<SignedArchiveUpdates> m_engine;
    std::unique_ptr<MarluneUpdater> m_updater;
};
