#pragma once

#include "codex/CodexBridge.h"
#include "codex/CodexSnapshotRead.h"
#include "platform/ClockReading.h"
#include "platform/codex/CodexHomeFingerprint.h"
#include "platform/codex/CodexHomeWatch.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <QCoroTask>

#include <optional>

class CodexAppProcess;

// The observer's reads ("--tasks" and the full snapshot) and the last answer of each, kept with what it was made
// from, so that a read while nothing changed starts no process.
//
// Without an owner: CODEX_HOME's stamps (CodexHomeFingerprint, with the rollouts of the answer's threads) are taken
// off the main thread before the bridge starts; while they all stay as they were and still no owner listens, a
// read gives the kept answer again at the time of the read. Between two looks at the stamps the home's inotify
// watch (CodexHomeWatch) says whether anything moved; the stamps themselves are looked at when it cannot tell, and
// at least every lookAgainMs. A full snapshot's quota windows move with use elsewhere (on another machine),
// which nothing here sees: its answer is given again with the time its windows were read; while the figures are
// shown (setQuotaShown), only until they are kQuotaMs old, and not past the reset of one of its windows. Unseen,
// or with no windows at all, they start no Codex.
// With an owner: after a settled poll through the owner, one "--watch-tasks" run waits on the owner's socket for
// any change to threads (the owner tells every client, also an idle one) and ends when one comes. While it runs,
// an answer made after the poll it watches holds as above (the stamps still catch changes made by other Codex
// processes); once it has ended on a change, the next read asks Codex and starts a new watch. A watch that ends
// at the end of its run, with no word from the owner, is started again at once and vouches on. After a poll
// through the owner that shows a turn running, a watch of another kind ("--watch-tasks --turn-end") waits for
// the owner's word that a turn ended (and vouches for nothing), so that the end shows then, not a poll later.
// Only settled answers are kept: no thread working, waiting or retrying, confirmed by the owner when one runs.
// Without an owner, an answer whose stamps could not be taken is given again for a while (kFirstHoldSeconds,
// doubling up to kLastHoldSeconds while that lasts), so that a home the stamps cannot cover does not start Codex
// at every poll; a change handed to a bridge (CodexBridge::changes()) ends that wait.
// Main thread only; the stamps are looked at on a worker thread of its own. Within kWatchAloneSeconds of the
// worker's last check, a read whose kept answer the home watch vouches for asks the watch on the main thread
// (the kernel's events, no file) and wakes no worker.
class CodexReadKeeper : public QObject {
    Q_OBJECT
public:
    enum class Kind { Tasks, Full };
    // The oldest quota windows a full snapshot's kept answer is given with. The figures show for
    // kCodexFreshSeconds after they were read and a full read comes every 30 s: older ones would lapse before
    // the next read brought new ones.
    static constexpr qint64 kQuotaMs = 90'000;
    // How long an answer whose stamps could not be taken is given again: the first time, and at most.
    static constexpr double kFirstHoldSeconds = 3.0;
    static constexpr double kLastHoldSeconds = 300.0;
    // How long after the stamps were last checked on the worker the home watch's word alone, asked on the main
    // thread, vouches for a kept answer: the poll then wakes no worker. The CLI's file and the owner's socket,
    // which the watch does not see, are looked at again after it.
    static constexpr double kWatchAloneSeconds = 30.0;

    // lookAgainMs: the longest the home watch's word alone vouches for a kept answer.
    CodexReadKeeper(CodexBridge bridge, CodexAppProcess& appProcess, int lookAgainMs,
                    QObject* parent = nullptr);
    ~CodexReadKeeper() override;

    // One read: the kept answer when it still holds, else the bridge's answer, decoded off the main thread.
    // past: the bridge's answer whatever is kept (the user asked for figures read now).
    QCoro::Task<CodexResult<CodexSnapshotRead>> read(Kind kind, CodexCancellation cancellation,
                                                     bool past = false);
    // Forgets the kept answers and ends the watch: the next reads ask Codex.
    void reset();

    // Whether the quota figures are shown: only then does their age bound a kept full answer.
    void setQuotaShown(bool shown) { m_quotaShown = shown; }
    // How long after `at` a full snapshot's figures may still be shown for new: until its quota windows are
    // kQuotaMs old, or less when one of them resets sooner (0: not at all; -1: it has no windows, and so
    // nothing to keep fresh, or its figures are those the rollouts hold, which the stamps vouch for).
    static qint64 quotaBoundMs(const CodexSnapshot& snapshot, const ClockReading& at);

    // Bridge runs started for a read, and looks at the stamps on a read, since construction.
    quint64 bridgeRuns() const { return m_bridgeRuns; }
    quint64 stampLooks() const { return m_stampLooks; }
    // Reads given the kept answer on the home watch's word alone, on the main thread, since construction.
    quint64 watchHolds() const { return m_watchHolds; }
    // The watch on CODEX_HOME the kept answers (the task page's too) are checked against. Thread-safe.
    CodexHomeWatch& homeWatch() const { return m_homeWatch; }
    bool watching() const { return m_watch.running; }
    // The running watch (each watch has a number of its own), or 0 while none runs. An answer read through the
    // owner while one watch runs holds only as long as that watch does.
    quint64 watchNumber() const { return m_watch.running && !m_watch.turnEnd ? m_watch.number : 0; }
    // While a watch runs: what the owner's poll it vouches for says of the thread (its time, name, state, last
    // turn and model), or none when the thread is not in it. A read of the thread made under an earlier watch
    // whose poll said the same still holds: a watch ends on any word from the owner, also one that changes
    // nothing a read shows (a thread loaded or unloaded), and starts again after the next poll.
    std::optional<QByteArray> threadStamp(const QString& id) const;

    // What a kept answer was made from.
    struct Stamps {
        CodexHomeFingerprint fingerprint;
        ClockReading at;                  // taken before the bridge started
        ClockReading lookedAt;            // when the stamps were last compared (at, to begin with)
        std::optional<quint64> watchMark; // what the home watch vouches for since lookedAt; none: it cannot
        qint64 maxAgeMs = -1;             // given again at most this long after `at` (-1: no bound)
        bool owner = false;
        QString home;
        std::optional<QString> configuredCli; // where the CLI was looked for
        QString pathVariable;
        QString cli;
    };
    // Where Codex is, gathered on the main thread (the defaults are read there).
    struct Where {
        QString home;
        std::optional<QString> configuredCli;
        QString pathVariable;
    };
    struct Check {
        bool holds = false;
        Stamps before; // when it does not hold: taken now, before the bridge starts
        std::optional<Stamps>
            renewed;         // when it holds after a look at the stamps: the kept answer's from now on
        bool looked = false; // the stamps were compared
    };
    static Where whereNow();
    // On a worker thread: whether a kept answer's stamps still hold (the same owner state, covered by the
    // owner's watch when one runs, the same home and CLI, within its bound, nothing under CODEX_HOME nor any
    // rollout of ids moved: by the home watch's word within lookAgainMs of the last look, else by a look at the
    // stamps); otherwise the stamps of now, with the rollouts of ids.
    static Check checkStamps(const Where& where, const std::optional<Stamps>& kept, const QSet<QString>& ids,
                             qint64 lookAgainMs, bool covered, const CodexAppProcess& process,
                             CodexHomeWatch& watch);

signals:
    // The owner told the watch of a change to the threads: the poll it watched no longer holds, and the next
    // one asks Codex. Not for a watch that failed or ran out.
    void ownerToldOfChange();

private:
    struct Kept {
        CodexSnapshotRead read;
        Stamps stamps;
        quint64 serial = 0;
        double heldUntil =
            0; // its stamps could not be taken: given again until then (monotonic), by time alone
        quint64 changes = 0;  // CodexBridge::changes() while it was read (when held)
        double checkedAt = 0; // when the worker last vouched for it (monotonic)
    };
    struct Watch {
        bool running = false;
        bool turnEnd = false; // it waits for a running turn's end alone, and vouches for nothing
        quint64 number = 0;
        quint64 base = 0;      // the poll whose answer it watches
        quint64 coverFrom = 0; // reads started after this serial came after that poll
        double startedAt = 0;
        double backoffUntil = 0;
        int quickEnds = 0;
        CodexCancellation cancellation;
    };

    QCoro::Task<CodexResult<CodexSnapshotRead>> fromBridge(Kind kind, CodexCancellation cancellation,
                                                           Stamps before, quint64 serial, bool past);
    // Keeps the bridge's answer when it may be given again, and starts the watch for an owner's poll.
    void settle(Kind kind, const CodexResult<CodexSnapshotRead>& answer, const Stamps& before, quint64 serial,
                quint64 changes);
    bool covers(quint64 serial) const;
    // On the main thread: whether the home watch alone vouches for the kept answer of kind now (nothing it
    // watches moved, within kWatchAloneSeconds of the worker's last check and lookAgainMs of the last look).
    bool holdsByWatch(Kind kind);
    void startWatch(quint64 base, bool turnEnd);
    void runWatchOnce();
    QCoro::Task<void> runWatch(quint64 generation, quint64 number, CodexCancellation cancellation);

    CodexBridge m_bridge;
    CodexAppProcess& m_appProcess;
    int m_lookAgainMs;
    bool m_quotaShown = false;
    mutable CodexHomeWatch m_homeWatch;
    std::optional<Kept> m_kept[2];
    QSet<QString>
        m_ids[2]; // the threads of the last answer of each kind, whose rollouts the next stamps take
    int m_unstamped[2] = {0, 0}; // answers in a row whose stamps could not be taken
    Watch m_watch;
    quint64 m_generation = 0;
    quint64 m_watches = 0;
    quint64 m_reads = 0;
    quint64 m_bridgeRuns = 0;
    quint64 m_stampLooks = 0;
    quint64 m_watchHolds = 0;
    QThreadPool m_worker;
};
