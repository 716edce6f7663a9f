/*
 * Lets a test run the shell's code without real services and then check which calls it made and in
 * what order. The nested fakes implement the shell's interfaces and reach the recorder's shared
 * log and answer fields through a back pointer. A test sets the answers, hands over the bundle
 * from services() or bare(), drives the code and compares the log. Const queries answer without
 * leaving an entry, and printed output is gathered apart from the log. The reconnect alone is
 * asynchronous: it stays suspended until the test emits the signal.
 */
#pragma once

#include "app/ShellServices.h"

#include <QObject>
#include <QStringList>

#include <QCoro/QCoroSignal>

// Stand-ins for the services other subsystems will provide: each records its calls, in order, in one log,
// and answers what the test sets.
class ShellRecorder : public QObject {
    Q_OBJECT
public:
    QStringList log;
    // Whole alerts, kept because the log holds just their message.
    QList<shell::Alert> alerts;
    QList<int> alertAnswers; // popped in order; 0 when empty

    // The fakes read these answers at each call, so a test can change one between two steps. With
    // the defaults nothing is busy or pending, and syncing, preserving and releasing succeed, but
    // prepareInstallation() answers false.
    bool submitting = false;
    bool updatePending = false;
    bool prepareAnswer = false;
    bool voiceBusy = false;
    bool preserveAnswer = true;
    bool syncAnswer = true;
    bool keepAwakeReleases = true;
    QString recoveryText = QStringLiteral("reset done");
    int reconnectCalls = 0;

    struct Monitor : shell::StatusIconMonitor {
        explicit Monitor(ShellRecorder* owner) : r(owner) {}
        // Not owned: it points to the recorder that contains this fake. During the recorder's
        // construction the address is merely stored, and since a QObject can't be copied, it keeps
        // pointing to the right recorder.
        ShellRecorder* r;
        void start(QSystemTrayIcon*, QAction*, std::function<void(std::optional<unsigned>)> colour) override {
            r->log << "monitor.start";
            trayColour = std::move(colour);
        }
        // The callback given to start(), kept so that a test can report a colour itself. It is
        // empty before start(), and calling it then throws std::bad_function_call.
        std::function<void(std::optional<unsigned>)> trayColour;
        void check() override { r->log << "monitor.check"; }
    } monitor{this};
    struct Island : shell::Island {
        explicit Island(ShellRecorder* owner) : r(owner) {}
        ShellRecorder* r;
        // The flag is logged as a digit: show(true) gives "island.show(1)".
        void show(bool quota) override { r->log << QStringLiteral("island.show(%1)").arg(quota); }
        void tell(const LocalizedText& message) override {
            r->log << "island.tell:" + message.displayString();
        }
        QCoro::Task<bool> reconnectCodex() override {
            ++r->reconnectCalls;
            r->log << "codex.reconnect";
            // The count and the log entry are already there when the call suspends here, so a test
            // can check them before it answers. The signal isn't remembered: emitted before this
            // await, it is lost and the task keeps waiting. One emission resumes every call
            // waiting at that moment.
            const bool answer = co_await qCoro(r, &ShellRecorder::reconnectFinished);
            co_return answer;
        }
    } island{this};
    struct Observer : shell::StartStop {
        explicit Observer(ShellRecorder* owner) : r(owner) {}
        ShellRecorder* r;
        void start() override { r->log << "observer.start"; }
        void stop() override { r->log << "observer.stop"; }
    } observer{this};
    struct Relay : shell::StartStop {
        explicit Relay(ShellRecorder* owner) : r(owner) {}
        ShellRecorder* r;
        void start() override { r->log << "relay.start"; }
        void stop() override { r->log << "relay.stop"; }
    } relay{this};
    struct Desktop : shell::RelayDesktop {
        explicit Desktop(ShellRecorder* owner) : r(owner) {}
        ShellRecorder* r;
        void start() override { r->log << "relayDesktop.start"; }
        void cancelLoop() override { r->log << "relayDesktop.cancelLoop"; }
    } relayDesktop{this};
    struct Voice : shell::Voice {
        explicit Voice(ShellRecorder* owner) : r(owner) {}
        ShellRecorder* r;
        void start() override { r->log << "voice.start"; }
        void stop() override { r->log << "voice.stop"; }
        bool updateBusy() const override { return r->voiceBusy; }
        void interrupt(const LocalizedText& m) override { r->log << "voice.interrupt:" + m.displayString(); }
        bool preserveForUpdate() override {
            r->log << "voice.preserve";
            return r->preserveAnswer;
        }
        void resetInput() override { r->log << "voice.reset"; }
        LocalizedText recoveryMessageText() const override { return LocalizedText::fromRaw(r->recoveryText); }
    } voice{this};
    struct Updater : shell::Updater {
        explicit Updater(ShellRecorder* owner) : r(owner) {}
        ShellRecorder* r;
        void start() override { r->log << "updater.start"; }
        bool pendingAtQuit() const override { return r->updatePending; }
        bool prepareInstallation() override {
            // Logged before the answer is given, so a refused attempt shows in the log too.
            r->log << "updater.prepare";
            return r->prepareAnswer;
        }
        LocalizedText statusText() const override { return LocalizedText::fromRaw("drafts not saved"); }
        void installOnExit() override { r->log << "updater.install"; }
    } updater{this};
    struct Sessions : shell::NewSessions {
        explicit Sessions(ShellRecorder* owner) : r(owner) {}
        ShellRecorder* r;
        bool submitting() const override { return r->submitting; }
    } sessions{this};
    struct Awake : shell::KeepAwake {
        explicit Awake(ShellRecorder* owner) : r(owner) {}
        ShellRecorder* r;
        bool release() override {
            r->log << "keepAwake.release";
            return r->keepAwakeReleases;
        }
    } keepAwake{this};
    struct Recorded : shell::Alerts {
        explicit Recorded(ShellRecorder* owner) : r(owner) {}
        ShellRecorder* r;
        // Answers at once, with no window or nested event loop. With alertAnswers {2, 1}, three
        // alerts in a row get 2, 1 and 0.
        int run(const shell::Alert& alert) override {
            r->alerts << alert;
            r->log << "alert:" + alert.message;
            return r->alertAnswers.isEmpty() ? 0 : r->alertAnswers.takeFirst();
        }
    } recordedAlerts{this};

    struct IslandMaker : shell::IslandMaker {
        explicit IslandMaker(ShellRecorder* owner) : r(owner) {}
        ShellRecorder* r;
        shell::Island* make() override {
            r->log << "island.make";
            // The recorder's own member, the same at each call; the caller must not delete it.
            return &r->island;
        }
    } islandMaker{this};
    // One type serves two services, so the whole log entry comes from the constructor to tell them
    // apart.
    struct Step : shell::StartStep {
        Step(ShellRecorder* owner, const char* entry) : r(owner), name(entry) {}
        ShellRecorder* r;
        QString name;
        void start() override { r->log << name; }
    } voiceOverlay{this, "voiceOverlay.make"}, music{this, "music.touch"};
    struct Settings : shell::SettingsStore {
        explicit Settings(ShellRecorder* owner) : r(owner) {}
        ShellRecorder* r;
        bool sync() override {
            r->log << "defaults.sync";
            return r->syncAnswer;
        }
    } settings{this};
    // Has no back pointer: writes are joined into one array, so neither their boundaries nor their
    // order relative to log entries can be checked.
    struct Printed : shell::Output {
        QByteArray bytes;
        void write(const QByteArray& more) override { bytes += more; }
    } out;

    // Every service the desktop has, all recorded; alerts: where the delegate's alerts go.
    shell::Services services(shell::Alerts& alerts) {
        // Here `alerts` is the parameter, which hides the list of recorded alerts. When a test
        // passes its own, such as real message boxes, the list, alertAnswers and the "alert:"
        // entries go unused. The last two services have no fake and stay noService.
        return {.alerts = alerts,
                .settings = settings,
                .out = out,
                .statusIconMonitor = monitor,
                .island = islandMaker,
                .voiceOverlay = voiceOverlay,
                .codexObserver = observer,
                .relayClient = relay,
                .relayDesktop = relayDesktop,
                .voice = voice,
                .music = music,
                .updater = updater,
                .newSessions = sessions,
                .keepAwake = keepAwake,
                .voiceModels = noService,
                .capabilityReport = noService};
    }
    shell::Services services() { return services(recordedAlerts); }

    // None of the services a launch mode may leave out: only the recorded alerts, settings and output.
    shell::Services bare() {
        // With this bundle the log can gain just "defaults.sync" and "alert:" entries.
        return {.alerts = recordedAlerts,
                .settings = settings,
                .out = out,
                .statusIconMonitor = noService,
                .island = noService,
                .voiceOverlay = noService,
                .codexObserver = noService,
                .relayClient = noService,
                .relayDesktop = noService,
                .voice = noService,
                .music = noService,
                .updater = noService,
                .newSessions = noService,
                .keepAwake = noService,
                .voiceModels = noService,
                .capabilityReport = noService};
    }

signals:
    // Emitted by the test, not by the recorder; `arrived` becomes the result of reconnectCodex().
    void reconnectFinished(bool arrived);
};
