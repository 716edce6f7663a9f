#pragma once

#include "codex/CodexBridge.h"
#include "codex/CodexReadKeeper.h"
#include "codex/CodexRecords.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <QCoroTask>

#include <optional>

class CodexAppProcess;

// The task page's reads of one thread, kept by the rule of the observer's reads (CodexReadKeeper): the detail
// ("--thread ID"), the progress ("--thread ID --progress") and the reasoning effort ("--effort-state ID",
// "--effort-settings ID").
//
// Without an owner, a kept answer is given again, at no cost but a look at the home watch (or the stamps), while
// CODEX_HOME's stamps and the thread's rollout are as they were before its bridge started.
// With an owner, only while the observer's watch that ran when the read began still runs (the watch ends at the
// owner's first word of a change to threads), or while a later watch runs whose poll says of the thread what the
// poll of that watch said (CodexReadKeeper::threadStamp): a watch that ends on a word that changed nothing the
// page shows costs the page no read, so a thread that stays finished is read once.
// Never kept: the reads of a thread whose last progress was working, waiting or retrying (or whose detail shows
// a turn in progress), an answer that began or ended beside a change handed to a bridge (CodexBridge::changes()),
// an answer over kMaxAnswerBytes. At most kMaxAnswers are kept, the least recently used going first. Without an
// owner, an answer whose stamps could not be taken is given again for a while, by the keeper's rule
// (CodexReadKeeper::kFirstHoldSeconds).
// One read of a thread runs at a time (the others of that thread wait for it). After a read failed, no read of
// the thread runs before a wait that doubles with each failure in a row (kFirstRetrySeconds up to
// kLastRetrySeconds): meanwhile they fail at once the same way, so a thread Codex cannot read costs a run now
// and then, not three per poll. An answer too large holds back only that read. The wait ends early when what
// the failed read was made from moved (CODEX_HOME's stamps or the thread's rollout: the cause may be gone),
// and a read whose flow is a retry (CodexCancelToken::createRetry) is never held back by it.
// A read that must run the bridge while nothing of its thread is kept (the page's first), or whose own kept
// answer no longer holds (something it was made from moved), asks for the four at once ("--thread-reads ID"):
// one bridge run (and without an owner one Codex start), whose answer is split into each read's own and kept by
// the rules above; the page's other reads then start nothing. When that run fails (or leaves the read's part
// out), the read runs alone, so that it answers or fails as it always did.
// Between reads nothing is looked at: moved() says when something a kept answer may have been made from moved
// (the keeper's word of CODEX_HOME, the owner and its socket), and changesTold() whether that word comes at all
// (else the page looks every few seconds).
// The page asks these reads of it by name (CodexThreadCalls::readDetail and readProgress, ReasoningSettings::read
// given it); any other call goes to a bridge. Main thread only; the stamps are looked at, and the answers
// assessed, on a worker thread of its own.
class CodexThreadReads : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxAnswers = 8;
    static constexpr qsizetype kMaxAnswerBytes = 8 * 1024 * 1024;
    static constexpr double kFirstRetrySeconds = 3.0;
    static constexpr double kLastRetrySeconds = 300.0;

    // bridge runs the reads when nothing kept holds; keeper runs the watch on the owner and holds the home
    // watch; lookAgainMs is the longest the home watch's word alone vouches for a kept answer.
    CodexThreadReads(CodexBridge bridge, const CodexReadKeeper& keeper, CodexAppProcess& appProcess,
                     int lookAgainMs, QObject* parent = nullptr);
    ~CodexThreadReads() override;

    // The thread a read this keeps is about (its operand), or none for any other call.
    static std::optional<QString> threadOf(const CodexRequest& request);

    // A read's answer, with the record decoded from it when it is a detail or a progress about its thread. An
    // answer is decoded once, on the worker, when it comes from the bridge; a kept one keeps its record beside
    // its bytes and is given again with it.
    struct Answer {
        CodexResult<QByteArray> bytes = CodexError::cancelled();
        std::optional<CodexDetail> detail;
        std::optional<CodexProgress> progress;
    };
    // One read: the kept answer when it still holds, else the bridge's. A call that is none of the reads this
    // keeps (threadOf(request) none) runs the bridge, and nothing of it is kept.
    QCoro::Task<Answer> readDecoded(CodexRequest request, CodexCancellation cancellation = {});
    // The same, its bytes alone.
    QCoro::Task<CodexResult<QByteArray>> read(CodexRequest request, CodexCancellation cancellation = {});
    // Forgets every kept answer and every failure.
    void reset();
    // Whether moved() tells of every change a kept answer may have been made from (CodexReadKeeper::changesTold).
    bool changesTold() const { return m_keeper.changesTold(); }

    // Details and progresses decoded from the bridge's answers, since construction: a kept answer given again
    // is not parsed again, which only this count shows (the runs are the fake bridge's to count).
    quint64 decodes() const { return m_decodes; }

signals:
    // Something the reads of a thread are made from may have moved: a read now may answer anew.
    void moved();

private:
    struct Kept {
        QByteArray answer;
        std::optional<CodexDetail> detail;
        std::optional<CodexProgress> progress;
        CodexReadKeeper::Stamps stamps;
        quint64 watch = 0;               // the owner's watch it was read under (with an owner)
        std::optional<QByteArray> stamp; // what that watch's poll said of the thread
        quint64 changes = 0;             // CodexBridge::changes() while it was read
        quint64 used = 0;
        double heldUntil =
            0; // its stamps could not be taken: given again until then (monotonic), by time alone
    };
    // What the answer to a read says of its thread, read on the worker. An answer that is not one about the
    // thread is never settled.
    struct Assessment {
        bool settled = false;
        std::optional<CodexDetail> detail;     // a detail answer, decoded
        std::optional<CodexProgress> progress; // a progress answer, decoded
        std::optional<bool> turnOpen; // a progress answer: whether its turn is open (running or waiting)
        bool confirmed = false;       // made through the owner (a progress without a syncState)
    };
    static Assessment assess(const QByteArray& answer, const CodexRequest& read);
    // The bridge's answer to the page's four reads of a thread at once ("--thread-reads ID"), split into each
    // read's own answer and assessed, on the worker. A part the bridge left out is absent.
    struct Part {
        CodexRequest read;
        QByteArray answer;
        Assessment what;
    };
    static QList<Part> split(const QByteArray& answer, const QString& thread);
    // Whether an answer of thread is kept, however it holds.
    bool keepsAnyOf(const QString& thread) const;

    // Keeps the bridge's answer when it may be given again.
    void settle(const CodexRequest& read, const QByteArray& answer, const Assessment& what,
                const CodexReadKeeper::Stamps& before, quint64 watch, const std::optional<QByteArray>& stamp,
                quint64 changes);
    void forgetThread(const QString& thread);
    // With an owner: whether the running watch vouches for what was kept of thread.
    bool coveredNow(const Kept& kept, const QString& thread) const;
    // The read itself, once no other read of its thread runs: its answer, and the stamps taken before its
    // bridge started (none when none started).
    struct Outcome {
        Answer answer;
        std::optional<CodexReadKeeper::Stamps> before;
    };
    QCoro::Task<Outcome> readAlone(CodexRequest read, CodexCancellation cancellation);
    // A read that failed: how often in a row, when it may run again (monotonic), how, and what it was made
    // from. By thread, or by the read for an answer too large.
    struct Failure {
        int count = 0;
        double retryAt = 0;
        CodexError error;
        std::optional<CodexReadKeeper::Stamps> stamps;
    };
    // The failure a read is held back by (its thread's, else its own), while its wait lasts.
    std::optional<CodexError> failedLately(const CodexRequest& read) const;
    // The same, once the stamps of that failure were looked at: when they moved, the wait ends here.
    QCoro::Task<std::optional<CodexError>> heldBack(CodexRequest read);
    // On a worker thread: the failure's stamps, renewed after a look, while nothing they were taken from
    // moved; none once something did. Stamps that could not be taken whole vouch for nothing either way: only
    // the time ends that wait.
    static std::optional<CodexReadKeeper::Stamps> stampsHold(const CodexReadKeeper::Where& where,
                                                             const CodexReadKeeper::Stamps& stamps,
                                                             qint64 lookAgainMs, CodexHomeWatch& watch);
    void noteOutcome(const CodexRequest& read, const Outcome& outcome);

    CodexBridge m_bridge;
    const CodexReadKeeper& m_keeper;
    CodexAppProcess& m_appProcess;
    int m_lookAgainMs;
    QHash<CodexRequest, Kept> m_kept;
    QHash<QString, bool> m_turnOpen; // by thread: its last progress shows its turn open
    QHash<QString, Failure> m_threadFailures;
    QHash<CodexRequest, Failure> m_readFailures; // an answer too large
    QHash<CodexRequest, int> m_unstamped;        // answers in a row whose stamps could not be taken
    // By thread: the end of the last read of it begun, which the next one waits for.
    QHash<QString, QFuture<void>> m_lastRead;
    quint64 m_generation = 0;
    quint64 m_uses = 0;
    quint64 m_decodes = 0;
    QThreadPool m_worker;
};
