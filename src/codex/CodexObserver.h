#pragma once

#include "codex/CodexBridgeRunner.h"
#include "codex/CodexRecords.h"
#include "codex/CodexStores.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sys/types.h>

class Defaults;

// The application's picture of Codex: the merged snapshot of threads and quota windows, the last read error,
// the connection of the selected topic, the followed topics and the completion reminders. Main thread only.
class CodexObserver : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasSnapshot READ hasSnapshot NOTIFY snapshotChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(bool fresh READ fresh NOTIFY snapshotChanged)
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
    static constexpr double kFreshSeconds = 120.0;
    static constexpr double kReadyRecheckSeconds = 15.0;
    static constexpr double kDistantPast = -std::numeric_limits<double>::infinity();

    using Cancellation = std::shared_ptr<CodexCancelToken>;
    // The read behind a full refresh: given the calling task's cancellation, the bytes of one snapshot.
    using Read = std::function<QCoro::Task<CodexResult<QByteArray>>(Cancellation)>;
    // One "--connection" inspection: thread id in, state out.
    using Inspect = std::function<QCoro::Task<CodexResult<QString>>(QString)>;

    CodexObserver(Defaults& defaults, double now, QObject* parent = nullptr);
    ~CodexObserver() override;

    static CodexObserver& shared();
    // The bridge's full snapshot, cancellable, no override.
    static Read defaultRead();
    // The bridge runner, for every call of the observer; helperOverride none means the app's bridge.
    static QCoro::Task<CodexResult<QByteArray>>
    readSnapshot(QStringList arguments, std::optional<QByteArray> input, bool cancellable,
                 std::optional<QString> helperOverride, Cancellation cancellation = {});
    // Tests run the fake bridge wherever the app's bridge would run; the app never calls this.
    static void setBridgeForTesting(std::optional<QString> executable);

    // Lifecycle and polling.
    void start(Read read = defaultRead());
    void stop();
    void refresh(Read read = defaultRead());
    QCoro::Task<bool> reconnect(Read read = defaultRead());
    QCoro::Task<void> refreshTasks(std::optional<QString> helperOverride = std::nullopt);
    void open(const CodexTask& task);

    // Tests shorten the periods instead of waiting them out.
    void setIntervals(int fullReadMs, int taskPollMs, int connectionMs);

    const std::optional<CodexSnapshot>& snapshot() const { return m_snapshot; }
    bool hasSnapshot() const { return m_snapshot.has_value(); }
    const std::optional<QString>& error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    bool refreshing() const { return m_refreshing; }
    bool running() const { return m_running; }
    QUuid readGeneration() const { return m_readGeneration; }
    bool fresh() const;

    // Connection inspection and recovery.
    static QCoro::Task<CodexResult<QString>> inspectConnection(QString threadID,
                                                               Cancellation cancellation = {});
    QCoro::Task<void> recoverConnection(QString threadID, std::optional<pid_t> processID,
                                        Inspect inspect = {});
    void invalidateConnection(const QString& threadID);
    // One pass of the connection loop, as the 3-second timer runs it.
    QCoro::Task<void> connectionPass();
    const std::optional<QString>& connectionThreadID() const { return m_connectionThreadID; }
    QString connectionThreadIDText() const { return m_connectionThreadID.value_or(QString()); }
    QString connectionState() const { return m_connectionState; }
    std::optional<pid_t> connectionProcessID() const { return m_connectionProcessID; }
    double connectionCheckedAt() const { return m_connectionCheckedAt; }
    bool checkingConnection() const { return m_checkingConnection; }

    // Thread calls: inputs are checked before the bridge starts, replies must echo what was asked.
    static QCoro::Task<CodexResult<CodexDetail>> readDetail(QString id, Cancellation cancellation = {});
    static QCoro::Task<CodexResult<CodexProgress>> readProgress(QString id, Cancellation cancellation = {});
    static QCoro::Task<CodexResult<bool>> renameThread(QString id, QString name);
    static QCoro::Task<CodexResult<CodexSendReceipt>> sendReply(CodexSendRequest request, bool verifyOnly,
                                                                Cancellation cancellation = {});
    // The checks on a reply's echo (the bridge's output already decoded).
    static bool progressEchoes(const CodexProgress& progress, const QString& id);
    // The input checks alone (true when the request may go to the bridge).
    static bool isValidThreadName(const QString& name);
    static bool isValidSendRequest(const CodexSendRequest& request);

    // Followed topics.
    const FollowedTopics& topics() const { return m_topics; }
    const std::optional<QString>& topicError() const { return m_topicError; }
    QString topicErrorText() const { return m_topicError.value_or(QString()); }
    QList<CodexTask> tasks() const;
    void followTask(const CodexTask& task);
    QList<CodexTask> followedTasks() const;
    QList<CodexTask> recentTasks() const;
    static QList<CodexTask> recentTasks(const QList<CodexTask>& tasks,
                                        const std::optional<CodexTask>& selected);

    // Completion reminders and Codex's read state.
    const CompletionReminders& reminders() const { return m_reminders; }
    const std::optional<QString>& reminderError() const { return m_reminderError; }
    QString reminderErrorText() const { return m_reminderError.value_or(QString()); }
    const QList<CodexCompletionReminder>& pendingCompletions() const { return m_pendingCompletions; }
    QList<CodexCompletionReminder> readyCompletions() const;
    bool hasUnreadResult(const QString& threadID, const std::optional<QString>& turnID) const;
    void markResultSeen(const QString& threadID, const QString& turnID);
    std::optional<CodexCompletionReminder> completionReminder(const CodexTask& task) const;
    void clearCompletionReminders(const QList<CodexCompletionReminder>& reminders);
    void dismissCompletion(const CodexCompletionReminder& reminder);
    QString liveState(const CodexTask& task) const;

    // Texts.
    std::optional<CodexBucket> quota() const;
    std::optional<CodexWindow> window(double minutes) const;
    QString summary() const;
    QString workingCountText() const;
    static QString taskCountText(int working, int waiting, int unread, bool unknown, int retrying);
    QString listText(const CodexTask& task) const;

signals:
    void snapshotChanged();
    void errorChanged();
    void refreshingChanged();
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
    QCoro::Task<void> runFullRead(Read read, QUuid generation, quint64 readID, Cancellation cancellation);
    QCoro::Task<void> runTaskPoll(QUuid generation);
    QCoro::Task<void> refreshTasksWith(std::optional<QString> helperOverride, Cancellation cancellation);
    QCoro::Task<void> recoverConnectionWith(QString threadID, std::optional<pid_t> processID, Inspect inspect,
                                            Cancellation cancellation);
    void scheduleConnectionPass(int delayMs);
    void acceptSnapshot(const CodexSnapshot& next, bool tasksOnly);
    void setSnapshot(CodexSnapshot snapshot);
    void setError(std::optional<QString> error);
    void setRefreshing(bool refreshing);
    void setConnectionThreadID(std::optional<QString> id);
    void setConnectionState(const QString& state);
    void setCheckingConnection(bool checking);
    bool snapshotFreshAt(double now) const;

    void loadTopics(double now);
    void saveTopics();
    void setTopics(FollowedTopics topics);
    void reconcileTopics();
    void loadReminders(double now);
    void saveReminders();
    void setPendingCompletions(QList<CodexCompletionReminder> pending);
    void syncCodexReadState();
    void collectCompletions();

    Defaults& m_defaults;
    CompletionReminders m_reminders;
    std::optional<QString> m_reminderError;
    FollowedTopics m_topics;
    std::optional<QString> m_topicError;
    QList<CodexCompletionReminder> m_pendingCompletions;
    QSet<CodexCompletionReminder> m_announcedCompletions;
    std::optional<CodexSnapshot> m_snapshot;
    std::optional<QString> m_error;
    bool m_refreshing = false;
    QTimer m_timer;
    // The in-flight full read: its id and the cancellation that stops its bridge.
    std::optional<quint64> m_snapshotTask;
    Cancellation m_snapshotCancellation;
    quint64 m_nextReadID = 0;
    quint64 m_lastEndedRead = 0;
    bool m_lastEndedAccepted = false;
    QUuid m_readGeneration;
    bool m_running = false;
    QTimer m_progressTimer;
    Cancellation m_progressCancellation;
    QTimer m_connectionTimer;
    Cancellation m_connectionCancellation;
    std::optional<QString> m_connectionThreadID;
    QString m_connectionState;
    std::optional<pid_t> m_connectionProcessID;
    double m_connectionCheckedAt = kDistantPast;
    bool m_checkingConnection = false;
    int m_fullReadMs = 30'000;
    int m_taskPollMs = 3'000;
    int m_connectionMs = 3'000;
    // The Codex app's process is looked up off the main thread (it connects to a socket).
    QThreadPool m_processPool;
};
