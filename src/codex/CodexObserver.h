#pragma once

#include "codex/CodexBridge.h"
#include "codex/CodexConnectionMonitor.h"
#include "codex/CodexReadKeeper.h"
#include "codex/CodexRecords.h"
#include "codex/CodexReminders.h"
#include "codex/CodexStores.h"
#include "codex/CodexTaskSource.h"
#include "codex/CodexThreadReads.h"
#include "codex/CodexTopics.h"
#include "l10n/Localization.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <vector>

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

// What the task page's own read of a thread says of its last turn beyond the snapshot's words: a finished turn
// whose question still waits for the user's answer, or a turn that failed, with Codex's reason (empty when it
// gave none). The snapshot's poll words such turns as finished or interrupted ones; it marks a failed turn with
// the task's failureReason, which the page may read first.
struct CodexTurnReading {
    QString turnId;
    bool awaitsAnswer = false;
    std::optional<QString> failure;
    bool operator==(const CodexTurnReading&) const = default;
};

// The application's picture of Codex: the merged snapshot of threads and quota windows and the last read error.
// It owns its parts (the followed topics, the completion reminders, the connection monitor) and re-publishes
// their properties, so a view connects to the observer alone. Main thread only.
class CodexObserver : public QObject, public CodexTaskSource {
    Q_OBJECT
    Q_PROPERTY(bool hasSnapshot READ hasSnapshot NOTIFY snapshotChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(bool fresh READ fresh NOTIFY snapshotChanged)
    Q_PROPERTY(bool readingQuota READ readingQuota NOTIFY readingQuotaChanged)
    Q_PROPERTY(FollowedTopics topics READ topics NOTIFY topicsChanged)
    Q_PROPERTY(QString topicError READ topicErrorText NOTIFY topicErrorChanged)
    Q_PROPERTY(CompletionReminders reminders READ reminders NOTIFY remindersChanged)
    Q_PROPERTY(QList<CodexCompletionReminder> pendingCompletions READ pendingCompletions NOTIFY
                   pendingCompletionsChanged)
    Q_PROPERTY(QString reminderError READ reminderErrorText NOTIFY reminderErrorChanged)
    Q_PROPERTY(QString connectionThreadID READ connectionThreadIDText NOTIFY connectionThreadIDChanged)
    Q_PROPERTY(QString connectionState READ connectionState NOTIFY connectionStateChanged)
    Q_PROPERTY(bool checkingConnection READ checkingConnection NOTIFY checkingConnectionChanged)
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
    // The quota figures are on screen (the island shows and the user is at the machine) or no longer. While
    // they are, a full read gives a kept answer only while its figures are younger than
    // CodexReadKeeper::kQuotaMs, and a read comes when they reach that age (no more than one per kQuotaMs), so
    // they never lapse; on screen again when they are that old, they are read at once. Unseen, or when the
    // account has no figures, they start no Codex.
    void setQuotaShown(bool shown);
    bool quotaShown() const { return m_quotaShown; }
    // Reads the figures now, past every kept answer: Always (the user's refresh), or IfOld, only when they are
    // older than kQuotaMs and the account has some (the quota page opened on them). A read under way ends
    // first; then one follows unless it brought figures read since the ask. readingQuota() holds until then.
    enum class QuotaRead { IfOld, Always };
    void readQuota(QuotaRead how);
    bool readingQuota() const { return m_quotaWanted; }
    // Restarts reading; answers whether the first full read produced a snapshot.
    QCoro::Task<bool> reconnect(Read read = {});
    // One task poll ("--tasks").
    QCoro::Task<void> refreshTasks();
    // Starts opening the thread's session (the launcher ensures the background server, then a terminal); an
    // open that fails sets openError() when it ends. A task id that is not a UUID opens nothing.
    void open(const CodexTask& task);
    // Why the last open failed, and the thread it was for; cleared when the next open starts. Apart from error():
    // an open that fails says nothing of what was read, so no task's state turns unknown for it.
    const std::optional<LocalizedText>& openError() const { return m_openError; }
    const QString& openErrorThread() const { return m_openErrorThread; }

    const std::optional<CodexSnapshot>& snapshot() const override { return m_snapshot; }
    bool hasSnapshot() const { return m_snapshot.has_value(); }
    const std::optional<LocalizedText>& error() const { return m_error; }
    // The error in the current interface language (empty without one).
    QString errorText() const;
    bool refreshing() const { return m_refreshing; }
    bool running() const { return m_running; }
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

    // Their properties, re-published.
    const FollowedTopics& topics() const { return m_topics.topics(); }
    const std::optional<LocalizedText>& topicError() const { return m_topics.error(); }
    QString topicErrorText() const;
    const CompletionReminders& reminders() const { return m_reminders.reminders(); }
    const std::optional<LocalizedText>& reminderError() const { return m_reminders.error(); }
    QString reminderErrorText() const;
    const QList<CodexCompletionReminder>& pendingCompletions() const {
        return m_reminders.pendingCompletions();
    }
    QString connectionThreadIDText() const { return m_connection.threadID().value_or(QString()); }
    QString connectionState() const { return m_connection.state(); }
    bool checkingConnection() const { return m_connection.checking(); }

    // Takes over the open task page's reading of a thread's last turn (none: it says nothing the snapshot does
    // not), so that the rail, the capsule, the notices and the page read the task alike: while the snapshot's
    // turn is that turn, a finished one awaiting an answer is a "waiting" task among tasks().
    void noteTurnReading(const QString& threadID, std::optional<CodexTurnReading> reading);
    // Why the task's interrupted last turn failed, when the poll's record or a read of the thread said it failed
    // (empty: no reason).
    std::optional<QString> turnFailure(const CodexTask& task) const;

    // Texts and quota figures.
    std::optional<CodexBucket> quota() const;
    std::optional<CodexWindow> window(double minutes) const;
    QString summary() const;
    QString workingCountText() const;
    QString listText(const CodexTask& task) const;

signals:
    void snapshotChanged();
    void errorChanged();
    void openErrorChanged();
    void refreshingChanged();
    void readingQuotaChanged();
    void topicsChanged();
    void topicErrorChanged();
    void remindersChanged();
    void reminderErrorChanged();
    void pendingCompletionsChanged();
    void connectionThreadIDChanged();
    void connectionStateChanged();
    void checkingConnectionChanged();
    // A full read ended; accepted says whether it produced a snapshot. Emitted for every read, stale ones
    // too.
    void fullReadEnded(quint64 readID, bool accepted);

private:
    // A read as the merge takes it: decoded, with its content digests.
    using AnswerRead = std::function<QCoro::Task<CodexResult<CodexSnapshotRead>>(Cancellation)>;

    void republishParts();
    AnswerRead answerRead(Read read);
    void startFullRead(AnswerRead read);
    // How long until the figures are kQuotaMs old or one of their windows resets (0: they are; -1: there are
    // none to keep fresh).
    qint64 quotaLeftMs() const;
    bool quotaOld() const;
    // A full read past every kept answer, for the figures.
    void startQuotaRead();
    // Aims the read that keeps the figures on screen fresh, or stops it.
    void armQuotaRead();
    // After a full read ended: the asked figures read is done, or it runs now.
    void settleQuotaRead(bool wasQuotaRead);
    QCoro::Task<void> runFullRead(AnswerRead read, QUuid generation, quint64 readID,
                                  Cancellation cancellation);
    // The loop's task poll now, or right after the one under way: the owner told of a change.
    void pollTasksNow();
    QCoro::Task<void> runTaskPoll(QUuid generation);
    QCoro::Task<void> refreshTasksWith(Cancellation cancellation);
    void acceptAnswer(const CodexSnapshotRead& next, bool tasksOnly);
    bool saysTheSame(const CodexSnapshotRead& next, bool tasksOnly, double futureLimit) const;
    void acceptSnapshot(const CodexSnapshotRead& next, bool tasksOnly, double futureLimit);
    void setSnapshot(CodexSnapshot snapshot);
    // Makes tasks() anew from the snapshot and the turn readings, and tells the parts and the views.
    void publishTasks();
    // Logs why a read failed (its kind and developer text, once per kind of failure in a row), then shows text.
    void failRead(const char* read, const CodexError& failure);
    QCoro::Task<void> runOpen(QString threadID, std::optional<QString> cwd);
    void setError(std::optional<LocalizedText> error);
    void setRefreshing(bool refreshing);

    CodexBridge m_bridge;
    CodexLauncher& m_launcher;
    Periods m_periods;
    CodexTopics m_topics;
    CodexReminders m_reminders;
    CodexReadKeeper m_keeper;
    CodexConnectionMonitor m_connection;
    CodexThreadReads m_threadReads;
    std::optional<CodexSnapshot> m_snapshot;
    // Views of the snapshot made once per snapshot: its top-level threads, and where each id is among them.
    QList<CodexTask> m_tasks;
    QHash<QString, qsizetype> m_taskIndex;
    // By thread: what the task page's read said of its last turn (noteTurnReading).
    QHash<QString, CodexTurnReading> m_turnReadings;
    // Digests of the answers the snapshot's threads and its limits came from (CodexSnapshotRead); empty when
    // unknown.
    QByteArray m_contentKey;
    QByteArray m_limitsKey;
    // The topics or reminders changed other than by a merge since the last one: the next answer is merged in
    // full even when it says the same.
    bool m_partsChanged = false;
    bool m_merging = false;
    std::optional<LocalizedText> m_error;
    std::optional<LocalizedText> m_openError;
    QString m_openErrorThread;
    // The failure last logged at warning level since the last accepted snapshot.
    std::optional<QString> m_loggedFailure;
    bool m_refreshing = false;
    bool m_quotaShown = false;
    // The figures read asked for and not yet done, when it was asked (wall seconds), and whether the full read
    // under way is that read.
    bool m_quotaWanted = false;
    double m_quotaAskedAt = 0;
    bool m_quotaReading = false;
    // When the last read for the figures began (monotonic seconds): the next waits kQuotaMs after it.
    double m_quotaReadAt = -1e12;
    QTimer m_quotaTimer;
    QTimer m_timer;
    // The in-flight full read: its id and the cancellation that stops its bridge.
    std::optional<quint64> m_snapshotTask;
    Cancellation m_snapshotCancellation;
    quint64 m_nextReadID = 0;
    quint64 m_lastEndedRead = 0;
    bool m_lastEndedAccepted = false;
    // reconnect() callers waiting for one read's end: fulfilled where the read ends, so neither a read that
    // ends before the caller resumes nor several reads ending at once are missed.
    struct ReadWaiter {
        quint64 readID = 0;
        QPromise<bool> accepted;
    };
    std::vector<ReadWaiter> m_readWaiters;
    QUuid m_readGeneration;
    bool m_running = false;
    QTimer m_progressTimer;
    Cancellation m_progressCancellation;
    // The loop's task poll is under way, and the owner told of a change meanwhile: another follows it at once.
    bool m_taskPolling = false;
    bool m_pollAgain = false;
};
