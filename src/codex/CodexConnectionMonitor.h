#pragma once

#include "codex/CodexBridge.h"
#include "codex/CodexReadKeeper.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <limits>
#include <optional>
#include <sys/types.h>

class CodexAppProcess;

// Whether Codex can serve the selected topic. Each pass looks for the running Codex app and, when there is one,
// asks the bridge about the thread ("--connection"): "ready" is asked again after 15 s, any other answer on every
// pass; a failed inspection reads "desktop_unavailable". A new app process or another thread starts over.
// While the observer's watch on the owner runs, the owner tells it of every change to threads: a "ready" thread
// of which the watch's poll still says what it said when the thread was found ready is not asked about again
// (CodexReadKeeper::threadStamp); a change to it, or the watch's poll no longer vouching, brings back the 15 s.
// A pass comes intervalMs after the previous one only while the answer is unsettled (any state but "ready" with an
// app there, or no app where its coming is not told); otherwise when the 15 s are up, or when something tells:
// the selection (followSelection), an owner's socket coming or going, the owner's watch ending or starting.
// States: "desktop_unavailable", "recovering" (a first inspection runs), "ready", "owner_unavailable".
// Main thread only.
class CodexConnectionMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr double kReadyRecheckSeconds = 15.0;
    static constexpr double kDistantPast = -std::numeric_limits<double>::infinity();

    // One "--connection" inspection: thread id in, state out.
    using Inspect = std::function<QCoro::Task<CodexResult<QString>>(QString)>;
    // The selected topic's thread, asked at each pass.
    using SelectedThread = std::function<std::optional<QString>()>;

    // appProcess is asked off the main thread; keeper tells what the owner's watch says of the thread;
    // intervalMs is the pause between the end of a pass and the next.
    CodexConnectionMonitor(CodexBridge bridge, CodexAppProcess& appProcess, const CodexReadKeeper& keeper,
                           SelectedThread selected, int intervalMs, QObject* parent = nullptr);
    ~CodexConnectionMonitor() override;

    // Runs a pass now and then one every interval after the previous ends.
    void start();
    // Ends the loop; an inspection in flight is cancelled and its answer no longer counts.
    void stop();
    // Forgets the last answer: "desktop_unavailable", inspected again on the next pass.
    void reset();
    // The selected topic may have changed: a pass now when it did.
    void followSelection();
    // Whether a pass waits on the timer rather than on word of a change.
    bool waiting() const { return m_timer.isActive(); }

    // One pass of the loop, as the timer runs it.
    QCoro::Task<void> pass();
    // Brings the state up to date for the thread and the app process found (none: no Codex app running).
    QCoro::Task<void> recover(QString threadID, std::optional<pid_t> processID, Inspect inspect = {});
    // The thread's connection is known to be lost (a failed send, for example).
    void invalidate(const QString& threadID);

    const std::optional<QString>& threadID() const { return m_threadID; }
    QString state() const { return m_state; }
    std::optional<pid_t> processID() const { return m_processID; }
    // When the state was last reported by the bridge, on the shared clock; kDistantPast when not since a reset.
    double checkedAt() const { return m_checkedAt; }
    bool checking() const { return m_checking; }

signals:
    void threadIDChanged();
    void stateChanged();
    void checkingChanged();
    // A pass of the loop ended (with or without an inspection); the next one is already scheduled.
    void passEnded();

private:
    // A pass at once, or right after the one under way.
    void passSoon();
    // Sets the timer for the next pass, or stops it when only word of a change will bring one.
    void aim();
    Inspect inspectWith(CodexCancellation cancellation) const;
    QCoro::Task<void> recoverWith(QString threadID, std::optional<pid_t> processID, Inspect inspect,
                                  CodexCancellation cancellation);
    void setThreadID(std::optional<QString> id);
    void setState(const QString& state);
    void setChecking(bool checking);

    CodexBridge m_bridge;
    CodexAppProcess& m_appProcess;
    const CodexReadKeeper& m_keeper;
    SelectedThread m_selected;
    int m_intervalMs;
    bool m_running = false;
    bool m_passing = false;
    bool m_passAgain = false;
    // The selection the last pass saw.
    std::optional<QString> m_selectedSeen;
    // Changes on stop(): a pass or inspection of an earlier run no longer counts.
    QUuid m_generation;
    QTimer m_timer;
    CodexCancellation m_cancellation;
    std::optional<QString> m_threadID;
    QString m_state;
    std::optional<pid_t> m_processID;
    double m_checkedAt = kDistantPast;
    // What the owner's watch said of the thread when it was last found ready (none: nothing vouched).
    std::optional<QByteArray> m_readyStamp;
    bool m_checking = false;
    // The Codex app's process is looked up off the main thread (it connects to a socket).
    QThreadPool m_processPool;
};
