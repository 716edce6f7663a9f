#include "codex/CodexReadKeeper.h"

#include "codex/CodexTaskState.h"
#include "platform/Clock.h"
#include "platform/CodexAppProcess.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/PoolJob.h"
#include "platform/codex/CodexCliLocator.h"
#include "platform/codex/CodexPaths.h"
#include "platform/codex/CodexRequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <cmath>

namespace {

// A watch that ends this soon after it started ended at once (its first look at the owner found a change, or
// it failed); after three in a row, or a failure, no watch starts for a while and reads ask Codex as before.
constexpr double kQuickWatchSeconds = 2.0;
constexpr int kQuickWatchesInARow = 3;
constexpr double kWatchBackoffSeconds = 60.0;

QSet<QString> idsOf(const CodexSnapshot& snapshot) {
    QSet<QString> ids;
    ids.reserve(snapshot.threads.size());
    for (const CodexTask& task : snapshot.threads)
        ids.insert(task.id);
    return ids;
}

// Settled (no thread working, waiting or retrying) and made the way the stamps say (through the owner: every
// state confirmed by it; without: every one stored). A thread whose last turn is unknown may be kept: the bridge
// asks again about it only once its rollout moves, which the stamps see.
bool settled(const CodexSnapshotRead& read, const CodexReadKeeper::Stamps& before) {
    if (read.contentKey.isEmpty())
        return false;
    for (const CodexTask& task : read.snapshot.threads) {
        if (CodexTaskStates::turnOpen(task.state.parsed()))
            return false;
        if (task.syncState.has_value() == before.owner)
            return false;
    }
    return true;
}

// Settled, and every thread's rollout stamped.
bool keepable(const CodexSnapshotRead& read, const CodexReadKeeper::Stamps& before) {
    return before.fingerprint.complete() && settled(read, before) &&
           before.fingerprint.hasRolloutsOf(idsOf(read.snapshot));
}

// past: the full snapshot is asked of Codex past the bridge's own kept answer too.
CodexRequest requestOf(CodexReadKeeper::Kind kind, bool past) {
    if (kind == CodexReadKeeper::Kind::Tasks)
        return CodexRequest(CodexVerbs::kTasks);
    return CodexRequest(CodexVerbs::kSnapshot, {},
                        past ? CodexVerbs::Option::ReadNow : CodexVerbs::Options());
}

CodexRequest watchRequest(bool turnEnd) {
    return CodexRequest(CodexVerbs::kWatchTasks, {},
                        turnEnd ? CodexVerbs::Option::TurnEnd : CodexVerbs::Options());
}

// A thread's turn runs (or waits) in the answer.
bool turnRuns(const CodexSnapshotRead& read) {
    for (const CodexTask& task : read.snapshot.threads) {
        if (CodexTaskStates::turnOpen(task.state.parsed()))
            return true;
    }
    return false;
}

// What a poll says of a thread that a read of it shows: its time, name, state, last turn and model. Not the
// revision: it also moves when the owner loads or unloads the thread.
std::optional<QByteArray> stampIn(const QList<CodexTask>& threads, const QString& id) {
    for (const CodexTask& task : threads) {
        if (task.id != id)
            continue;
        const QString stamp = QStringList{QString::number(task.eventAt.value_or(-1), 'f', 3),
                                          task.name,
                                          task.state.word(),
                                          task.turnId.value_or(QString()),
                                          task.lastState.value_or(CodexStateWord()).word(),
                                          task.model.value_or(QString())}
                                  .join(QChar(0));
        return stamp.toUtf8();
    }
    return std::nullopt;
}

// The watch's answer {"changed": false}: it ran to its end and the owner told of nothing.
bool endedUnchanged(const QByteArray& answer) {
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    const QJsonValue changed = document.object().value(QStringLiteral("changed"));
    return document.isObject() && changed.isBool() && !changed.toBool();
}

} // namespace

CodexReadKeeper::Where CodexReadKeeper::whereNow() {
    Where where;
    where.home = codexHomePath();
    where.configuredCli = CodexCliLocator::configuredPath();
    where.pathVariable = qEnvironmentVariable("PATH");
    return where;
}

const CodexReadKeeper::Where& CodexReadKeeper::where() const {
    if (!m_where)
        m_where = whereNow();
    return *m_where;
}

CodexReadKeeper::Check CodexReadKeeper::checkStamps(const Where& where, const std::optional<Stamps>& kept,
                                                    const QSet<QString>& ids, qint64 lookAgainMs,
                                                    bool covered, const CodexAppProcess& process,
                                                    CodexHomeWatch& watch) {
    const bool owner = process.runningProcess().has_value();
    const QString cli = CodexCliLocator::locate(where.configuredCli, where.pathVariable).value_or(QString());
    Check check;
    if (kept && kept->owner == owner && (!owner || covered) && kept->home == where.home && kept->cli == cli) {
        const ClockReading now = ClockReading::now();
        const qint64 age = now.msSince(kept->at);
        const qint64 sinceLook = now.msSince(kept->lookedAt);
        if (age >= 0 && sinceLook >= 0 && (kept->maxAgeMs < 0 || age < kept->maxAgeMs)) {
            if (sinceLook < lookAgainMs && kept->watchMark && watch.unchangedSince(*kept->watchMark) &&
                kept->fingerprint.cliUnchanged(cli)) {
                check.holds = true;
                return check;
            }
            // Looked at: the watch is armed first, so that what it hears from now on counts against what is
            // seen now.
            Stamps renewed = *kept;
            renewed.watchMark = watch.arm(where.home);
            renewed.lookedAt = ClockReading::now();
            check.looked = true;
            if (kept->fingerprint.filesUnchanged(where.home, cli) && kept->fingerprint.foldersUnchanged() &&
                kept->fingerprint.rolloutsUnchanged()) {
                check.holds = true;
                check.renewed = std::move(renewed);
                return check;
            }
        }
    }
    check.before.watchMark = watch.arm(where.home);
    check.before.at = ClockReading::now();
    check.before.lookedAt = check.before.at;
    check.before.owner = owner;
    check.before.home = where.home;
    check.before.configuredCli = where.configuredCli;
    check.before.pathVariable = where.pathVariable;
    check.before.cli = cli;
    check.before.fingerprint = CodexHomeFingerprint::take(where.home, cli, ids);
    return check;
}

qint64 CodexReadKeeper::quotaBoundMs(const CodexSnapshot& snapshot, const ClockReading& at) {
    // An answer the bridge gave from its own kept copy brings windows read before it started.
    const bool windows = std::any_of(snapshot.limits.cbegin(), snapshot.limits.cend(),
                                     [](const CodexBucket& bucket) { return !bucket.windows.isEmpty(); });
    // Figures that only the rollouts hold move with them, which the stamps see: their age bounds nothing.
    if (!windows || snapshot.limitsFromRollouts)
        return -1;
    const double readAtMs = snapshot.limitsObservedAt.value_or(snapshot.observedAt) * 1000.0;
    const double ageMs = std::max(0.0, double(at.wallMs) - readAtMs);
    if (!(ageMs < double(kQuotaMs)))
        return 0;
    qint64 bound = kQuotaMs - qint64(ageMs);
    for (const CodexBucket& bucket : snapshot.limits) {
        for (const CodexWindow& window : bucket.windows) {
            // A window that reset before the answer was made says nothing of later ones.
            const double resetMs = window.resetsAt * 1000.0 - double(at.wallMs);
            if (resetMs > 0 && resetMs < double(bound))
                bound = qint64(resetMs);
        }
    }
    return bound;
}

CodexReadKeeper::CodexReadKeeper(CodexBridge bridge, CodexAppProcess& appProcess, int lookAgainMs,
                                 QObject* parent)
    : QObject(parent), m_bridge(std::move(bridge)), m_appProcess(appProcess), m_lookAgainMs(lookAgainMs) {
    m_worker.setMaxThreadCount(1);
    // The full read looks every 30 s, as long as a pool thread's idle life: kept, the thread is not made anew
    // (and its stack mapped while the main thread runs) at every look. Idle, it waits without waking.
    m_worker.setExpiryTimeout(-1);
    connect(&Defaults::standard(), &Defaults::changed, this, [this](const QString& key) {
        if (key == Setting::codexCLIPath.key())
            m_where.reset();
    });
    if (m_homeWatch.descriptor() >= 0) {
        m_homeNotifier = new QSocketNotifier(m_homeWatch.descriptor(), QSocketNotifier::Read, this);
        m_homeNotifier->setEnabled(false);
        connect(m_homeNotifier, &QSocketNotifier::activated, this, &CodexReadKeeper::homeReadable);
    }
    connect(&m_ownerSocket, &CodexOwnerSocketWatch::moved, this, &CodexReadKeeper::ownerSocketMoved);
}

CodexReadKeeper::~CodexReadKeeper() {
    reset();
    m_worker.waitForDone();
}

void CodexReadKeeper::reset() {
    ++m_generation;
    m_kept[0].reset();
    m_kept[1].reset();
    m_unstamped[0] = m_unstamped[1] = 0;
    m_where.reset();
    m_listenMark.reset();
    m_turnThreads.clear();
    if (m_homeNotifier)
        m_homeNotifier->setEnabled(false);
    const bool watched = m_watch.running;
    if (m_watch.cancellation)
        m_watch.cancellation->cancel();
    m_watch = Watch{};
    if (watched)
        emit threadStampsChanged();
}

qint64 CodexReadKeeper::pollBoundMs(qint64 periodMs) const {
    if (!changesTold())
        return periodMs;
    const std::optional<Kept>& tasks = m_kept[int(Kind::Tasks)];
    if (tasks && tasks->heldUntil == 0 && tasks->stamps.watchMark && tasks->stamps.owner == m_listenOwner &&
        (!tasks->stamps.owner || covers(tasks->serial)))
        return -1;
    if (m_listenOwner && m_watch.running && m_watch.turnEnd)
        return kTurnBoundMs;
    return periodMs;
}

bool CodexReadKeeper::changesTold() const {
    return m_homeNotifier && m_listenMark && m_ownerSocket.watching() && (!m_listenOwner || m_watch.running);
}

bool CodexReadKeeper::ownerComingTold() const {
    m_ownerSocket.watch(where().home);
    return m_ownerSocket.watching();
}

void CodexReadKeeper::homeReadable() {
    m_homeNotifier->setEnabled(false);
    // A poll under way looks when it ends.
    if (m_tasksReading == 0)
        listen();
}

void CodexReadKeeper::listen() {
    if (!m_homeNotifier)
        return;
    if (!m_listenMark) {
        m_homeNotifier->setEnabled(false);
        return;
    }
    const std::optional<bool> unchanged = m_homeWatch.unchangedSinceNow(*m_listenMark);
    // No answer here (a worker holds the watch, or a file closed after writing is to be looked at): the poll it
    // brings looks on its worker. Quiet until the next poll has armed the watch again.
    const bool quiet = unchanged.value_or(false);
    m_homeNotifier->setEnabled(quiet);
    if (!quiet)
        emit homeMoved();
}

bool CodexReadKeeper::holdsByWatch(Kind kind) {
    const Kept& kept = *m_kept[int(kind)];
    const Stamps& stamps = kept.stamps;
    if (!stamps.watchMark || !(Clock::shared().monotonic() - kept.checkedAt < kWatchAloneSeconds))
        return false;
    if (stamps.owner && !covers(kept.serial))
        return false;
    const Where& where = this->where();
    if (where.home != stamps.home || where.configuredCli != stamps.configuredCli ||
        where.pathVariable != stamps.pathVariable)
        return false;
    const ClockReading now = ClockReading::now();
    const qint64 age = now.msSince(stamps.at);
    const qint64 sinceLook = now.msSince(stamps.lookedAt);
    const qint64 bound = kind == Kind::Full && !m_quotaShown ? -1 : stamps.maxAgeMs;
    if (age < 0 || sinceLook < 0 || sinceLook >= m_lookAgainMs || (bound >= 0 && age >= bound))
        return false;
    return m_homeWatch.unchangedSinceNow(*stamps.watchMark) == std::optional<bool>(true);
}

bool CodexReadKeeper::covers(quint64 serial) const {
    return m_watch.running && !m_watch.turnEnd && (serial == m_watch.base || serial > m_watch.coverFrom);
}

std::optional<QByteArray> CodexReadKeeper::threadStamp(const QString& id) const {
    if (m_watch.running && m_watch.turnEnd)
        return stampIn(m_turnThreads, id);
    const std::optional<Kept>& tasks = m_kept[int(Kind::Tasks)];
    if (!tasks || !tasks->stamps.owner || !covers(tasks->serial))
        return std::nullopt;
    return stampIn(tasks->read.snapshot.threads, id);
}

QCoro::Task<CodexResult<CodexSnapshotRead>> CodexReadKeeper::read(Kind kind, CodexCancellation cancellation,
                                                                  bool past) {
    QPointer<CodexReadKeeper> self(this);
    const bool tasks = kind == Kind::Tasks;
    m_ownerSocket.watch(where().home);
    m_tasksReading += tasks ? 1 : 0;
    CodexResult<CodexSnapshotRead> answer = co_await readKept(kind, std::move(cancellation), past);
    if (self && tasks && --m_tasksReading == 0)
        listen();
    co_return answer;
}

QCoro::Task<CodexResult<CodexSnapshotRead>>
CodexReadKeeper::readKept(Kind kind, CodexCancellation cancellation, bool past) {
    QPointer<CodexReadKeeper> self(this);
    const quint64 generation = m_generation;
    const quint64 serial = ++m_reads;
    const int k = int(kind);
    if (!past && m_kept[k] && m_kept[k]->heldUntil > 0 && m_kept[k]->changes == CodexBridge::changes() &&
        Clock::shared().monotonic() < m_kept[k]->heldUntil) {
        // Given by time alone: the home watch cannot tell of its changes.
        if (kind == Kind::Tasks)
            m_listenMark.reset();
        co_return m_kept[k]->read.at(Clock::shared().now());
    }
    // Answered from the watch alone while a worker's look is recent: at rest a full read then costs no trip
    // to the worker and back. A full read asked past the kept answers always asks.
    if (!past && m_kept[k] && m_kept[k]->heldUntil == 0 && holdsByWatch(kind)) {
        ++m_watchHolds;
        if (kind == Kind::Tasks) {
            m_listenMark = m_kept[k]->stamps.watchMark;
            m_listenOwner = m_kept[k]->stamps.owner;
        }
        co_return m_kept[k]->read.at(Clock::shared().now());
    }
    std::optional<Stamps> kept;
    if (m_kept[k] && !past) {
        kept = m_kept[k]->stamps;
        // Figures no one looks at need no reading: their age bounds the answer only while they show.
        if (kind == Kind::Full && !m_quotaShown)
            kept->maxAgeMs = -1;
    }
    const quint64 keptSerial = m_kept[k] ? m_kept[k]->serial : 0;
    const bool covered = m_kept[k] && covers(m_kept[k]->serial);
    const Where where = this->where();
    const QSet<QString> ids = m_ids[k];
    const qint64 lookAgainMs = m_lookAgainMs;
    const CodexAppProcess* process = &m_appProcess;
    CodexHomeWatch* watch = &m_homeWatch;
    // The job is named: GCC 12 destroys a lambda made inside a co_await expression twice.
    PoolJob<Check> checking(m_worker, [where, kept, ids, lookAgainMs, covered, process, watch] {
        return checkStamps(where, kept, ids, lookAgainMs, covered, *process, *watch);
    });
    Check check = co_await checking;
    CodexResult<CodexSnapshotRead> answer(CodexError::cancelled());
    if (self && !(cancellation && cancellation->isCancelled())) {
        m_stampLooks += check.looked ? 1 : 0;
        // A watch that ended meanwhile no longer vouches for the owner's answer, nor does an answer kept since.
        if (check.holds && !past && generation == m_generation && m_kept[k] &&
            m_kept[k]->serial == keptSerial && m_kept[k]->heldUntil == 0 &&
            (!m_kept[k]->stamps.owner || covers(m_kept[k]->serial))) {
            if (check.renewed) {
                const qint64 bound = m_kept[k]->stamps.maxAgeMs;
                m_kept[k]->stamps = std::move(*check.renewed);
                m_kept[k]->stamps.maxAgeMs = bound;
            }
            m_kept[k]->checkedAt = Clock::shared().monotonic();
            if (kind == Kind::Tasks) {
                m_listenMark = m_kept[k]->stamps.watchMark;
                m_listenOwner = m_kept[k]->stamps.owner;
            }
            answer = m_kept[k]->read.at(Clock::shared().now());
        } else {
            // Armed before the stamps were taken: what moves from now on is heard.
            if (kind == Kind::Tasks) {
                m_listenMark = check.before.watchMark;
                m_listenOwner = check.before.owner;
            }
            answer =
                co_await fromBridge(kind, std::move(cancellation), std::move(check.before), serial, past);
        }
    }
    co_return answer;
}

QCoro::Task<CodexResult<CodexSnapshotRead>> CodexReadKeeper::fromBridge(Kind kind,
                                                                        CodexCancellation cancellation,
                                                                        Stamps before, quint64 serial,
                                                                        bool past) {
    QPointer<CodexReadKeeper> self(this);
    const quint64 generation = m_generation;
    const quint64 changes = CodexBridge::changes();
    ++m_bridgeRuns;
    CodexResult<QByteArray> bytes =
        co_await m_bridge.run(requestOf(kind, past), std::nullopt, true, cancellation);
    // The keeper may have gone while the bridge ran (its worker pool with it): nothing of it is touched then.
    if (!self)
        co_return CodexResult<CodexSnapshotRead>(CodexError::cancelled());
    CodexResult<CodexSnapshotRead> answer(CodexError::cancelled());
    if (bytes) {
        const QByteArray output = bytes.value();
        PoolJob<CodexResult<CodexSnapshotRead>> decoding(
            m_worker, [output] { return CodexSnapshotRead::decode(output); });
        answer = co_await decoding;
    } else {
        answer = bytes.error();
    }
    if (self && generation == m_generation)
        settle(kind, answer, before, serial, changes);
    co_return answer;
}

void CodexReadKeeper::settle(Kind kind, const CodexResult<CodexSnapshotRead>& answer, const Stamps& before,
                             quint64 serial, quint64 changes) {
    const int k = int(kind);
    const bool unstamped = answer && before.fingerprint.uncoverable() && !before.owner &&
                           changes == CodexBridge::changes() && settled(answer.value(), before);
    m_unstamped[k] = unstamped ? m_unstamped[k] + 1 : 0;
    if (unstamped) {
        // The stamps could not be taken (a link among the session folders, too many folders): nothing vouches
        // for the answer, and without an owner each read starts Codex. It is given again for a wait that
        // doubles while this lasts, as a failed read waits; a change handed to a bridge ends it.
        const double wait = std::min(kLastHoldSeconds, kFirstHoldSeconds * std::pow(2.0, m_unstamped[k] - 1));
        m_kept[k] = Kept{answer.value(), before, serial};
        m_kept[k]->changes = changes;
        double heldMs = wait * 1000.0;
        if (kind == Kind::Full) {
            CodexSnapshot& kept = m_kept[k]->read.snapshot;
            if (!kept.limitsObservedAt)
                kept.limitsObservedAt = kept.observedAt;
            const qint64 bound = quotaBoundMs(kept, before.at);
            if (bound >= 0)
                heldMs = std::min(heldMs, double(bound));
        }
        m_kept[k]->heldUntil = heldMs > 0 ? Clock::shared().monotonic() + heldMs / 1000.0 : 0;
        if (heldMs <= 0)
            m_kept[k].reset();
        qCDebug(lcCodex).noquote() << "CODEX_HOME's stamps could not be taken" << m_unstamped[k]
                                   << "times in a row; the answer is given again for" << heldMs / 1000.0
                                   << "s";
    } else if (!answer || !keepable(answer.value(), before)) {
        m_kept[k].reset();
        // The owner tells when a turn ends: the end shows then, not at the next poll.
        if (answer && before.owner && turnRuns(answer.value())) {
            if (kind == Kind::Tasks)
                m_turnThreads = answer.value().snapshot.threads;
            startWatch(serial, true);
        }
    } else {
        m_kept[k] = Kept{answer.value(), before, serial};
        m_kept[k]->checkedAt = Clock::shared().monotonic();
        if (kind == Kind::Full) {
            CodexSnapshot& kept = m_kept[k]->read.snapshot;
            // Given again later, the answer still says when its windows were read.
            if (!kept.limitsObservedAt)
                kept.limitsObservedAt = kept.observedAt;
            m_kept[k]->stamps.maxAgeMs = quotaBoundMs(kept, before.at);
        }
        if (kind == Kind::Tasks && before.owner)
            startWatch(serial, false);
    }
    if (answer)
        m_ids[k] = idsOf(answer.value().snapshot);
    if (kind == Kind::Tasks && before.owner)
        emit threadStampsChanged();
}

void CodexReadKeeper::startWatch(quint64 base, bool turnEnd) {
    const double now = Clock::shared().monotonic();
    if (m_watch.running) {
        // A watch of a settled poll ends at a turn's end too; a turn's watch gives way to the settled poll
        // that saw its end before the owner's word came.
        if (turnEnd || !m_watch.turnEnd)
            return;
        m_watch.cancellation->cancel();
        m_watch.running = false;
        m_watch.cancellation.reset();
    }
    if (now < m_watch.backoffUntil)
        return;
    m_watch.running = true;
    m_watch.turnEnd = turnEnd;
    m_watch.number = ++m_watches;
    m_watch.base = base;
    m_watch.coverFrom = m_reads;
    if (!turnEnd)
        m_turnThreads.clear();
    runWatchOnce();
}

void CodexReadKeeper::runWatchOnce() {
    m_watch.startedAt = Clock::shared().monotonic();
    m_watch.cancellation = CodexCancelToken::create();
    runWatch(m_generation, m_watch.number, m_watch.cancellation);
}

QCoro::Task<void> CodexReadKeeper::runWatch(quint64 generation, quint64 number,
                                            CodexCancellation cancellation) {
    QPointer<CodexReadKeeper> self(this);
    const CodexResult<QByteArray> ended =
        co_await m_bridge.run(watchRequest(m_watch.turnEnd), std::nullopt, true, cancellation);
    // A watch given way to another ends here.
    if (!self || generation != m_generation || !m_watch.running || m_watch.number != number)
        co_return;
    // Its run's time was up with no word from the owner: the same watch goes on at once (the new run first asks
    // Codex whether the poll it watches still holds), and what it vouched for stays vouched for. A run that
    // ended that way at once is not taken at its word.
    const double now = Clock::shared().monotonic();
    if (ended && endedUnchanged(ended.value()) && now - m_watch.startedAt >= kQuickWatchSeconds) {
        m_watch.quickEnds = 0;
        runWatchOnce();
        co_return;
    }
    m_watch.running = false;
    m_watch.cancellation.reset();
    m_turnThreads.clear();
    m_watch.quickEnds = now - m_watch.startedAt < kQuickWatchSeconds ? m_watch.quickEnds + 1 : 0;
    if (!ended || m_watch.quickEnds >= kQuickWatchesInARow) {
        m_watch.backoffUntil = now + kWatchBackoffSeconds;
        m_watch.quickEnds = 0;
    }
    emit threadStampsChanged();
    // Told last, with the watch's state settled: a poll started from here asks Codex.
    if (ended && !endedUnchanged(ended.value()))
        emit ownerToldOfChange();
}
