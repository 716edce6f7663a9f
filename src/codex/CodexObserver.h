#pragma once

#include "codex/CodexBridge.h"
#include "codex/CodexConnectionMonitor.h"
#include "codex/CodexQuotaFreshness.h"
#include "codex/CodexReadEnds.h"
#include "codex/CodexReadKeeper.h"
#include "codex/CodexRecords.h"
#include "codex/CodexReminders.h"
#include "codex/CodexSessionOpener.h"
#include "codex/CodexStores.h"
#include "codex/CodexTaskPolling.h"
#include "codex/CodexTaskSource.h"
#include "codex/CodexThreadReads.h"
#include "codex/CodexTopics.h"
#include "codex/CodexTurnReadings.h"
#include "l10n/Localization.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <optional>

class CodexAppProcess;
class CodexLauncher;
class Defaults;

// How often the observer's loops run: a full read every fullReadMs, a task poll taskPollMs after the previous one
// ends (or at once when the owner tells of a change, once the one under way ends), a connection pass
// connectionMs after the previous one ends. A read's kept answer is given again while nothing it was made from
// changed; the home watch's word alone vouches for that for at most lookAgainMs, then the stamps are looked at
// (CodexReadKeeper, CodexThreadReads).
struct CodexObserverPeriods {
    int fullReadMs = 30'000;
    int taskPollMs = 3'000;
    int connectionMs = 3'000;
    int lookAgainMs = 5 * 60'000;
};

// The application's picture of Codex: the merged snapshot of threads and quota windows and the last read error.
// It owns its parts, which a view asks and follows directly: the followed topics, the completion reminders, the
// connection monitor, the quota figures' freshness, the open pages' turn readings and the session opener; and it
// drives the task poll loop and the full reads' ends. Main thread only.
class CodexObserver : public QObject,
                      public CodexTaskSource,
                      private CodexQuotaFreshness::Reads,
                      private CodexTaskPolling::Polls {
    Q_OBJECT
    Q_PROPERTY(bool hasSnapshot READ hasSnapshot NOTIFY snapshotChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(bool fresh READ fresh NOTIFY snapshotChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY snapshotChanged)
    Q_PROPERTY(QString workingCountText READ workingCountText NOTIFY snapshotChanged)
public:
    static constexpr double kFreshSeconds = kCodexFreshSeconds;
    // How far ahead of now a kept snapshot may lie and still count as newer than a new read.
    static constexpr double kFutureToleranceSeconds = 5.0;

    using Cancellation = CodexCancellation;
    // The read behind a full refresh: given the calling task's cancellation, the bytes of one snapshot.
    using Read = std::function<QCoro::Task<CodexResult<QByteArray>>(Cancellation)>;

    using Periods = CodexObserverPeriods;

    // now is the first run's baseline for the topics and reminders. bridge runs every call; appProcess finds the
    // Codex app (the process serving the control socket); launcher opens sessions.
    CodexObserver(Defaults& defaults, double now, CodexBridge bridge, CodexAppProcess& appProcess,
                  CodexLauncher& launcher, Periods periods = {}, QObject* parent = nullptr);
    ~CodexObserver() override;

    // The app's observer: the standard defaults, the app's bridge, the socket backend and the app's launcher.
    static CodexObserver& shared();

    const CodexBridge& bridge() const { return m_bridge; }

    // Lifecycle and polling. An empty read means the bridge's full snapshot.
    void start(Read read = {});
    void stop();
    void refresh(Read read = {});
    // Restarts reading; answers whether the first full read produced a snapshot.
    QCoro::Task<bool> reconnect(Read read = {});
    // One task poll ("--tasks").
    QCoro::Task<void> refreshTasks();

    const std::optional<CodexSnapshot>& snapshot() const override { return m_snapshot; }
    bool hasSnapshot() const { return m_snapshot.has_value(); }
    const std::optional<LocalizedText>& error() const { return m_error; }
    // The error in the current interface language (empty without one).
    QString errorText() const;
    bool refreshing() const override { return m_refreshing; }
    bool running() const override { return m_running; }
    bool fresh() const override;
    const QList<CodexTask>& tasks() const override { return m_tasks; }
    const CodexTask* task(const QString& id) const override;
    CodexStateWord liveState(const CodexTask& task) const override;

    // The parts.
    CodexTopics& followedTopics() { return m_topics; }
    const CodexTopics& followedTopics() const { return m_topics; }
    CodexReminders& completions() { return m_reminders; }
    const CodexReminders& completions() const { return m_reminders; }
    CodexConnectionMonitor& connection() { return m_connection; }
    const CodexConnectionMonitor& connection() const { return m_connection; }
    const CodexReadKeeper& keeper() const { return m_keeper; }
    // The task page's reads of a thread (its detail, progress and effort), kept by the observer's rule: they
    // start nothing while nothing they were made from changed. The page asks them of it, not of the bridge.
    CodexThreadReads& threadReads() { return m_threadReads; }
    const CodexThreadReads& threadReads() const { return m_threadReads; }
    // The quota figures on screen or not, and the reads asked of them (QuotaWatch, the quota page).
    CodexQuotaFreshness& quotaFreshness() { return m_quotaFreshness; }
    const CodexQuotaFreshness& quotaFreshness() const { return m_quotaFreshness; }
    // What the open task pages read of their threads' last turns beyond the snapshot; a change makes tasks()
    // anew.
    CodexTurnReadings& turnReadings() { return m_turnReadings; }
    const CodexTurnReadings& turnReadings() const { return m_turnReadings; }
    CodexSessionOpener& sessionOpener() { return m_sessionOpener; }
    const CodexSessionOpener& sessionOpener() const { return m_sessionOpener; }

    // Texts and quota figures. Figures past their age are shown while the quota's freshness holds them.
    std::optional<CodexBucket> quota() const;
    std::optional<CodexWindow> window(double minutes) const;
    QString summary() const;
    QString workingCountText() const;
    QString listText(const CodexTask& task) const;

signals:
    void snapshotChanged();
    void errorChanged();
    void refreshingChanged();
    // The same quota figures were read again: only the time they were read moved, which snapshotChanged does
    // not tell (the quota page names that time).
    void quotaReadAgain();
    // A full read ended; accepted says whether it produced a snapshot. Emitted for every read, stale ones
    // too.
    void fullReadEnded(quint64 readID, bool accepted);

private:
    // A read as the merge takes it: decoded, with its content digests.
    using AnswerRead = std::function<QCoro::Task<CodexResult<CodexSnapshotRead>>(Cancellation)>;

    // Merges in full after a change to the parts outside a merge, and re-renders the error on a language switch.
    void followParts();
    AnswerRead answerRead(Read read);
    void startFullRead(AnswerRead read);
    // A full read past every kept answer, for the figures.
    void readPastKept() override;
    QCoro::Task<void> runFullRead(AnswerRead read, QUuid generation, quint64 readID,
                                  Cancellation cancellation);
    // One task poll; the loop's (CodexTaskPolling) under its cancellation.
    QCoro::Task<void> pollTasks(Cancellation cancellation) override;
    void acceptAnswer(const CodexSnapshotRead& next, bool tasksOnly);
    bool saysTheSame(const CodexSnapshotRead& next, bool tasksOnly, double futureLimit) const;
    void acceptSnapshot(const CodexSnapshotRead& next, bool tasksOnly, double futureLimit);
    void setSnapshot(CodexSnapshot snapshot);
    // Makes tasks() anew from the snapshot and the turn readings, and tells the parts and the views.
    void publishTasks();
    // Logs why a read failed (its kind and developer text, once per kind of failure in a row), then shows text.
    void failRead(const char* read, const CodexError& failure);
    void setError(std::optional<LocalizedText> error);
    void setRefreshing(bool refreshing);
    bool figuresHeld() const;

    CodexBridge m_bridge;
    Periods m_periods;
    CodexTopics m_topics;
    CodexReminders m_reminders;
    CodexReadKeeper m_keeper;
    CodexConnectionMonitor m_connection;
    CodexThreadReads m_threadReads;
    CodexQuotaFreshness m_quotaFreshness;
    CodexTurnReadings m_turnReadings;
    CodexSessionOpener m_sessionOpener;
    std::optional<CodexSnapshot> m_snapshot;
    // Views of the snapshot made once per snapshot: its top-level threads, and where each id is among them.
    QList<CodexTask> m_tasks;
    QHash<QString, qsizetype> m_taskIndex;
    // Digests of the answers the snapshot's threads and its limits came from (CodexSnapshotRead); empty when
    // unknown.
    QByteArray m_contentKey;
    QByteArray m_limitsKey;
    // The topics or reminders changed other than by a merge since the last one: the next answer is merged in
    // full even when it says the same.
    bool m_partsChanged = false;
    bool m_merging = false;
    std::optional<LocalizedText> m_error;
    // The failure last logged at warning level since the last accepted snapshot.
    std::optional<QString> m_loggedFailure;
    bool m_refreshing = false;
    QTimer m_timer;
    // The in-flight full read: its id and the cancellation that stops its bridge.
    std::optional<quint64> m_snapshotTask;
    Cancellation m_snapshotCancellation;
    quint64 m_nextReadID = 0;
    // For reconnect() callers waiting for one read's end.
    CodexReadEnds m_readEnds;
    QUuid m_readGeneration;
    bool m_running = false;
    CodexTaskPolling m_taskPolling;
};
