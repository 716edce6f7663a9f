/*
 * Builds the updater and its parts on first need and adapts them to the shell's interface.
 * updater() is the one place that makes them; start(), prepareInstallation(), engine() and
 * dialog() go through it, while the status and exit calls only look at what exists. The engine and
 * updater get this object as a collaborator, and alerts and quit requests pass on to the delegate
 * when one is set.
 */
#include "app/UpdaterService.h"

#include "app/MarluneDelegate.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/LoopTimer.h"
#include "platform/SignatureVerifier.h"
#include "platform/WakeNotifier.h"
#include "update/MarluneUpdater.h"
#include "update/UpdateDialog.h"

UpdaterService::Setup UpdaterService::Setup::standard() {
    // The timer is given as a function, so none is made until updater() calls it.
    return Setup{SignedArchiveUpdates::Options::forThisCopy(), &Defaults::standard(), &Clock::shared(),
                 &LoopTimer::create};
}

UpdaterService::UpdaterService(shell::Voice& voice, shell::NewSessions& sessions,
                               std::function<Setup()> setup)
    : m_voice(voice), m_sessions(sessions), m_setup(std::move(setup)) {
}

UpdaterService::~UpdaterService() {
    m_updater.reset(); // it is the engine's delegate until it goes
}

MarluneUpdater& UpdaterService::updater() {
    if (!m_updater) {
        // The setup is asked for once, at the first use, and its defaults pointer is kept for
        // syncDefaults().
        Setup setup = m_setup();
        m_defaults = setup.defaults;
        m_wake = std::make_unique<WakeNotifier>();
        m_dialog = std::make_unique<UpdateDialog>();
        // The order matters: the engine refers to the dialog, and the updater below to the engine
        // and the wake notifier, so each must exist first.
        m_engine = std::make_unique<SignedArchiveUpdates>(std::move(setup.options), *m_defaults, *m_dialog,
                                                          *this, SignatureVerifier::shared());
        m_updater = std::make_unique<MarluneUpdater>(*m_defaults, *m_engine, *this, setup.makeTimer(),
                                                     *setup.clock, *m_wake);
    }
    return *m_updater;
}

SignedArchiveUpdates& UpdaterService::engine() {
    // Called for its effect: it ensures that m_engine is set before it is dereferenced.
    updater();
    return *m_engine;
}

UpdateDialog& UpdaterService::dialog() {
    updater();
    return *m_dialog;
}

void UpdaterService::start() {
    updater().start();
}

bool UpdaterService::pendingAtQuit() const {
    // A quit must not create an updater just to ask it; one never made has nothing pending.
    return m_updater && (m_updater->installing() || m_updater->preparedForQuit());
}

bool UpdaterService::prepareInstallation() {
    return updater().prepareInstallation();
}

LocalizedText UpdaterService::statusText() const {
    return m_updater ? m_updater->statusText() : LocalizedText();
}

void UpdaterService::installOnExit() {
    // Without an engine no update was staged in this run, so the exit has nothing to install.
    if (m_engine)
        m_engine->installOnExit();
}

void UpdaterService::relaunchAfterExit() {
    if (m_engine)
        m_engine->relaunchAfterExit();
}

bool UpdaterService::syncDefaults() {
    // Before the updater is made, the standard defaults are flushed instead, without calling
    // m_setup.
    return (m_defaults ? *m_defaults : Defaults::standard()).flush();
}

void UpdaterService::alert(const QString& message, const QString& informative) {
    if (m_delegate)
        m_delegate->alert({message, informative, {}});
}

void UpdaterService::quit() {
    if (m_delegate)
        m_delegate->requestQuit();
}
