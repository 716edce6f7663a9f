#include "codex/CodexThreadReads.h"

#include "codex/CodexTaskState.h"
#include "platform/Clock.h"
#include "platform/CodexAppProcess.h"
#include "platform/Log.h"
#include "platform/PoolJob.h"
#include "platform/Uuid.h"
#include "platform/codex/CodexCliLocator.h"
#include "platform/codex/CodexRequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QPromise>
#include <QSet>

#include <QCoroFuture>

#include <algorithm>
#include <cmath>

CodexThreadReads::CodexThreadReads(CodexBridge bridge, const CodexReadKeeper& keeper,
                                   CodexAppProcess& appProcess, int lookAgainMs, QObject* parent)
    : QObject(parent), m_bridge(std::move(bridge)), m_keeper(keeper), m_appProcess(appProcess),
      m_lookAgainMs(lookAgainMs) {
    m_worker.setMaxThreadCount(1);
    // The watch on the owner starting or ending also says whether the word comes at all (changesTold).
    for (auto told : {&CodexReadKeeper::homeMoved, &CodexReadKeeper::ownerToldOfChange,
                      &CodexReadKeeper::ownerSocketMoved, &CodexReadKeeper::threadStampsChanged})
        connect(&m_keeper, told, this, &CodexThreadReads::moved);
}

CodexThreadReads::~CodexThreadReads() {
    reset();
    m_worker.waitForDone();
}

namespace {

// The entry of key, or null.
template <typename Hash, typename Key> auto* entryOf(Hash& hash, const Key& key) {
    const auto it = hash.find(key);
    return it == hash.end() ? nullptr : &*it;
}

} // namespace

std::optional<QString> CodexThreadReads::threadOf(const CodexRequest& request) {
    if (!request.verb->pageRead || !request.wellFormed() || !isStrictUuid(request.operand))
        return std::nullopt;
    return request.operand;
}

QList<CodexThreadReads::Part> CodexThreadReads::split(const QByteArray& answer, const QString& thread) {
    QList<Part> parts;
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    if (!document.isObject())
        return parts;
    const QJsonObject all = document.object();
    // The progress first: what it says of the turn decides whether the others are kept.
    using CodexVerbs::Option;
    QList<CodexRequest> reads;
    for (const CodexVerbs::Verb* verb : CodexVerbs::kVerbs) {
        if (verb->pageRead && verb->options.testFlag(Option::Progress))
            reads << CodexRequest(*verb, thread, Option::Progress);
    }
    for (const CodexVerbs::Verb* verb : CodexVerbs::kVerbs) {
        if (verb->pageRead)
            reads << CodexRequest(*verb, thread);
    }
    for (const CodexRequest& read : reads) {
        // Under the name of its option for the progress, else of its verb.
        const QJsonValue value =
            all.value(read.has(Option::Progress) ? CodexVerbs::nameOf(Option::Progress) : read.verb->name);
        if (!value.isObject())
            continue;
        // As the bridge writes each read's own answer.
        Part part;
        part.read = read;
        part.answer = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact) + '\n';
        part.what = assess(part.answer, read);
        parts << part;
    }
    return parts;
}

bool CodexThreadReads::keepsAnyOf(const QString& thread) const {
    for (auto it = m_kept.cbegin(); it != m_kept.cend(); ++it) {
        if (it.key().operand == thread)
            return true;
    }
    return false;
}

void CodexThreadReads::reset() {
    ++m_generation;
    m_kept.clear();
    m_turnOpen.clear();
    m_threadFailures.clear();
    m_readFailures.clear();
    m_unstamped.clear();
}

void CodexThreadReads::forgetThread(const QString& thread) {
    for (auto it = m_kept.begin(); it != m_kept.end();) {
        if (it.key().operand == thread)
            it = m_kept.erase(it);
        else
            ++it;
    }
}

bool CodexThreadReads::coveredNow(const Kept& kept, const QString& thread) const {
    const quint64 watch = m_keeper.watchNumber();
    if (kept.watch == 0 || watch == 0)
        return false;
    return kept.watch == watch || (kept.stamp && kept.stamp == m_keeper.threadStamp(thread));
}

CodexThreadReads::Assessment CodexThreadReads::assess(const QByteArray& answer, const CodexRequest& read) {
    Assessment what;
    const QString& thread = read.operand;
    // Only an answer about the thread asked for is kept, decoded as the page decodes it.
    if (read.verb != &CodexVerbs::kThread) {
        const QString verb(read.verb->name);
        const CodexResult<QJsonValue> document = parseJsonDocument(answer, verb);
        if (!document.ok())
            return what;
        JsonFieldReader reader(document.value(), verb);
        const QString id = reader.string("threadId");
        what.settled = !reader.failed() && id == thread;
        return what;
    }
    if (read.has(CodexVerbs::Option::Progress)) {
        CodexResult<CodexProgress> decoded = decodeJsonEnvelope<CodexProgress>(answer, "progress");
        if (!decoded.ok() || decoded.value().id != thread)
            return what;
        what.turnOpen = CodexTaskStates::turnOpen(decoded.value().state.parsed());
        what.settled = !*what.turnOpen;
        what.confirmed = !decoded.value().syncState.has_value();
        what.progress = std::move(decoded).value();
        return what;
    }
    CodexResult<CodexDetail> decoded = decodeJsonEnvelope<CodexDetail>(answer, "detail");
    if (!decoded.ok() || decoded.value().id != thread)
        return what;
    // The detail and effort reads say nothing of the turn being open: that is learned from the progress.
    what.settled = decoded.value().latestTurnStatus != QLatin1String("inProgress");
    what.detail = std::move(decoded).value();
    return what;
}

QCoro::Task<CodexResult<QByteArray>> CodexThreadReads::read(CodexRequest request,
                                                            CodexCancellation cancellation) {
    Answer answer = co_await readDecoded(std::move(request), std::move(cancellation));
    co_return std::move(answer.bytes);
}

QCoro::Task<CodexThreadReads::Answer> CodexThreadReads::readDecoded(CodexRequest request,
                                                                    CodexCancellation cancellation) {
    Answer answer;
    if (!threadOf(request)) {
        answer.bytes = co_await m_bridge.run(std::move(request), std::nullopt, true, std::move(cancellation));
        co_return answer;
    }
    QPointer<CodexThreadReads> self(this);
    const QString thread = request.operand;
    const quint64 generation = m_generation;
    // A retry passes the wait a failure began; a poll does not.
    const bool retry = cancellation && cancellation->isRetry();
    if (!retry) {
        QCoro::Task<std::optional<CodexError>> holding = heldBack(request);
        const std::optional<CodexError> failed = co_await holding;
        if (!self)
            co_return answer;
        if (failed) {
            answer.bytes = *failed;
            co_return answer;
        }
    }
    // This read begins when the one of the same thread begun before it has ended.
    const QFuture<void> previous = m_lastRead.value(thread);
    auto ended = std::make_shared<QPromise<void>>();
    ended->start();
    m_lastRead.insert(thread, ended->future());
    if (previous.isValid() && !previous.isFinished())
        co_await previous;
    if (self && !(cancellation && cancellation->isCancelled())) {
        // The read this one waited for may have failed meanwhile.
        const std::optional<CodexError> failed = retry ? std::nullopt : failedLately(request);
        if (failed) {
            answer.bytes = *failed;
        } else {
            const Outcome outcome = co_await readAlone(request, cancellation);
            answer = outcome.answer;
            if (self && generation == m_generation && !(cancellation && cancellation->isCancelled()))
                noteOutcome(request, outcome);
        }
    }
    ended->finish();
    if (self) {
        // The last read begun of the thread ended with this one: nothing waits.
        const auto last = m_lastRead.constFind(thread);
        if (last != m_lastRead.constEnd() && last->isFinished())
            m_lastRead.erase(last);
    }
    co_return answer;
}

std::optional<CodexError> CodexThreadReads::failedLately(const CodexRequest& read) const {
    const double now = Clock::shared().monotonic();
    for (const Failure* failed : {entryOf(m_threadFailures, read.operand), entryOf(m_readFailures, read)}) {
        if (failed && now < failed->retryAt)
            return failed->error;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<CodexError>> CodexThreadReads::heldBack(CodexRequest read) {
    QPointer<CodexThreadReads> self(this);
    const double now = Clock::shared().monotonic();
    // The thread's failure, else the read's own.
    const auto failureOf = [this, &read](bool ofThread) {
        return ofThread ? entryOf(m_threadFailures, read.operand) : entryOf(m_readFailures, read);
    };
    std::optional<bool> ofThread;
    for (const bool which : {true, false}) {
        const Failure* failed = failureOf(which);
        if (failed && now < failed->retryAt) {
            ofThread = which;
            break;
        }
    }
    if (!ofThread)
        co_return std::nullopt;
    const Failure failure = *failureOf(*ofThread);
    if (!failure.stamps)
        co_return failure.error;
    const CodexReadKeeper::Where where = m_keeper.where();
    const CodexReadKeeper::Stamps stamps = *failure.stamps;
    const qint64 lookAgainMs = m_lookAgainMs;
    CodexHomeWatch* watch = &m_keeper.homeWatch();
    // The job is named: GCC 12 destroys a lambda made inside a co_await expression twice.
    PoolJob<std::optional<CodexReadKeeper::Stamps>> looking(m_worker, [where, stamps, lookAgainMs, watch] {
        return stampsHold(where, stamps, lookAgainMs, *watch);
    });
    std::optional<CodexReadKeeper::Stamps> held = co_await looking;
    if (!self)
        co_return CodexError::cancelled();
    // Only the failure looked at is renewed or ended: another may have taken its place meanwhile.
    Failure* const still = failureOf(*ofThread);
    if (!still || still->retryAt != failure.retryAt)
        co_return failedLately(read);
    if (held) {
        still->stamps = std::move(held);
        co_return failedLately(read);
    }
    // Moved: the cause may be gone. The count stays, so a failure again waits longer.
    qCDebug(lcCodex) << "What a failed read of a thread was made from moved; it runs again";
    for (Failure* failed : {failureOf(true), failureOf(false)}) {
        if (failed)
            failed->retryAt = std::min(failed->retryAt, Clock::shared().monotonic());
    }
    co_return std::nullopt;
}

std::optional<CodexReadKeeper::Stamps> CodexThreadReads::stampsHold(const CodexReadKeeper::Where& where,
                                                                    const CodexReadKeeper::Stamps& stamps,
                                                                    qint64 lookAgainMs,
                                                                    CodexHomeWatch& watch) {
    if (!stamps.fingerprint.complete())
        return stamps;
    const QString cli = CodexCliLocator::locate(where.configuredCli, where.pathVariable).value_or(QString());
    if (stamps.home != where.home || stamps.cli != cli)
        return std::nullopt;
    const qint64 sinceLook = ClockReading::now().msSince(stamps.lookedAt);
    if (sinceLook >= 0 && sinceLook < lookAgainMs && stamps.watchMark &&
        watch.unchangedSince(*stamps.watchMark) && stamps.fingerprint.cliUnchanged(cli))
        return stamps;
    // Armed before the look, so that what it hears from now on counts against what is seen now.
    CodexReadKeeper::Stamps renewed = stamps;
    renewed.watchMark = watch.arm(where.home);
    renewed.lookedAt = ClockReading::now();
    if (stamps.fingerprint.filesUnchanged(where.home, cli) && stamps.fingerprint.foldersUnchanged() &&
        stamps.fingerprint.rolloutsUnchanged())
        return renewed;
    return std::nullopt;
}

void CodexThreadReads::noteOutcome(const CodexRequest& read, const Outcome& outcome) {
    const CodexResult<QByteArray>& answer = outcome.answer.bytes;
    if (answer.ok()) {
        m_threadFailures.remove(read.operand);
        m_readFailures.remove(read);
        return;
    }
    if (answer.error().isCancelled())
        return;
    // An answer too large says nothing of the thread's other reads; any other failure holds them all back.
    Failure& failure = answer.error().kind == CodexError::Kind::ResponseTooLarge
                           ? m_readFailures[read]
                           : m_threadFailures[read.operand];
    ++failure.count;
    const double wait = std::min(kLastRetrySeconds, kFirstRetrySeconds * std::pow(2.0, failure.count - 1));
    failure.retryAt = Clock::shared().monotonic() + wait;
    failure.error = answer.error();
    failure.stamps = outcome.before;
    qCDebug(lcCodex).noquote() << "A read of a thread failed" << failure.count
                               << "times in a row; next try in" << wait
                               << "s:" << codexErrorKindName(failure.error.kind);
}

QCoro::Task<CodexThreadReads::Outcome> CodexThreadReads::readAlone(CodexRequest read,
                                                                   CodexCancellation cancellation) {
    QPointer<CodexThreadReads> self(this);
    // Its own copy: the runs below may end after this object.
    const CodexBridge bridge = m_bridge;
    const QString thread = read.operand;
    const quint64 generation = m_generation;
    const quint64 changes = CodexBridge::changes();
    const quint64 watch = m_keeper.watchNumber();
    const std::optional<QByteArray> stamp = m_keeper.threadStamp(thread);
    std::optional<CodexReadKeeper::Stamps> kept;
    bool covered = false;
    const auto found = m_kept.find(read);
    if (found != m_kept.end() && found->changes == changes && !m_turnOpen.value(thread)) {
        // Held by time alone: its stamps could not be taken.
        if (found->heldUntil > 0 && Clock::shared().monotonic() < found->heldUntil) {
            found->used = ++m_uses;
            Outcome given;
            given.answer = Answer{found->answer, found->detail, found->progress};
            co_return given;
        }
        kept = found->stamps;
        covered = coveredNow(*found, thread);
    }
    const CodexReadKeeper::Where where = m_keeper.where();
    const QSet<QString> ids{thread};
    const qint64 lookAgainMs = m_lookAgainMs;
    const CodexAppProcess* process = &m_appProcess;
    CodexHomeWatch* homeWatch = &m_keeper.homeWatch();
    // The job is named: GCC 12 destroys a lambda made inside a co_await expression twice.
    PoolJob<CodexReadKeeper::Check> checking(
        m_worker, [where, kept, ids, lookAgainMs, covered, process, homeWatch] {
            return CodexReadKeeper::checkStamps(where, kept, ids, lookAgainMs, covered, *process, *homeWatch);
        });
    CodexReadKeeper::Check check = co_await checking;
    if (!self || (cancellation && cancellation->isCancelled()))
        co_return Outcome{};
    // What happened meanwhile (a change handed to a bridge, the watch ending, a progress showing a turn) counts.
    const auto still = m_kept.find(read);
    if (check.holds && generation == m_generation && still != m_kept.end() && still->heldUntil == 0 &&
        still->changes == CodexBridge::changes() && !m_turnOpen.value(thread) &&
        (!still->stamps.owner || coveredNow(*still, thread))) {
        if (check.renewed)
            still->stamps = std::move(*check.renewed);
        // Vouched for by this watch from now on.
        if (still->stamps.owner)
            still->watch = m_keeper.watchNumber();
        still->used = ++m_uses;
        // A copy of its own: GCC 12 moves from the operand of a co_return even when it is not a local.
        Outcome given;
        given.answer = Answer{still->answer, still->detail, still->progress};
        co_return given;
    }
    Outcome outcome;
    outcome.before = check.before;
    // Each run is a process (and without an owner a Codex start): the first read of a thread brings the page's
    // other reads of it from the same run, each kept as its own read would have been; so does a read whose kept
    // answer no longer holds (the others were kept with it, from the same stamps, and would each run in turn).
    // Not for a thread whose turn runs, nor with an owner and no watch on it (nothing of it is kept), and not for
    // a read left out of what is kept of its thread (the run together did not bring it).
    if (!m_turnOpen.value(thread) && (!check.before.owner || watch != 0) &&
        (m_kept.contains(read) || !keepsAnyOf(thread))) {
        const CodexResult<QByteArray> all = co_await bridge.run(
            CodexRequest(CodexVerbs::kThreadReads, thread), std::nullopt, true, cancellation);
        if (!self)
            co_return Outcome{};
        if (all.ok()) {
            const QByteArray bytes = all.value();
            PoolJob<QList<Part>> splitting(m_worker, [bytes, thread] { return split(bytes, thread); });
            const QList<Part> parts = co_await splitting;
            if (!self)
                co_return Outcome{};
            const Part* mine = nullptr;
            for (const Part& part : parts) {
                m_decodes += part.what.detail || part.what.progress ? 1 : 0;
                if (generation == m_generation && !(cancellation && cancellation->isCancelled()))
                    settle(part.read, part.answer, part.what, check.before, watch, stamp, changes);
                if (part.read == read)
                    mine = &part;
            }
            if (mine) {
                outcome.answer = Answer{mine->answer, mine->what.detail, mine->what.progress};
                co_return outcome;
            }
        } else if (all.error().isCancelled()) {
            outcome.answer.bytes = all;
            co_return outcome;
        }
        // Failed together (too large, or any of the four could not be made), or this read's part is missing: it
        // runs alone, and answers or fails as it would have.
    }
    outcome.answer.bytes = co_await bridge.run(read, std::nullopt, true, cancellation);
    const CodexResult<QByteArray>& answer = outcome.answer.bytes;
    if (!self || generation != m_generation || !answer.ok())
        co_return outcome;
    const QByteArray bytes = answer.value();
    PoolJob<Assessment> assessing(m_worker, [bytes, read] { return assess(bytes, read); });
    const Assessment what = co_await assessing;
    if (!self)
        co_return outcome;
    m_decodes += what.detail || what.progress ? 1 : 0;
    outcome.answer.detail = what.detail;
    outcome.answer.progress = what.progress;
    if (generation == m_generation)
        settle(read, bytes, what, check.before, watch, stamp, changes);
    co_return outcome;
}

void CodexThreadReads::settle(const CodexRequest& read, const QByteArray& answer, const Assessment& what,
                              const CodexReadKeeper::Stamps& before, quint64 watch,
                              const std::optional<QByteArray>& stamp, quint64 changes) {
    const QString& thread = read.operand;
    if (what.turnOpen) {
        m_turnOpen.insert(thread, *what.turnOpen);
        if (*what.turnOpen)
            forgetThread(thread);
    }
    // Made the way the stamps say (through the owner when one was there, and under the watch that still runs),
    // with the thread's rollout stamped and no change to threads begun or ended since the read began.
    const bool throughOwner = what.turnOpen.has_value() ? what.confirmed : before.owner;
    const bool settled = what.settled && !m_turnOpen.value(thread) && changes == CodexBridge::changes() &&
                         answer.size() <= kMaxAnswerBytes && throughOwner == before.owner &&
                         (!before.owner || (watch != 0 && watch == m_keeper.watchNumber()));
    const bool stamped = before.fingerprint.complete() && before.fingerprint.hasRolloutsOf({thread});
    // The stamps could not be taken (a link among the session folders, too many folders): without an owner
    // each read starts Codex, so the answer is given again for a wait that doubles while this lasts, as a
    // failed read waits.
    const bool unstamped = settled && before.fingerprint.uncoverable() && !before.owner;
    const int unstampedInARow = unstamped ? m_unstamped.value(read) + 1 : 0;
    if (unstamped)
        m_unstamped.insert(read, unstampedInARow);
    else
        m_unstamped.remove(read);
    if (!settled || (!stamped && !unstamped)) {
        m_kept.remove(read);
        return;
    }
    if (!m_kept.contains(read) && m_kept.size() >= kMaxAnswers) {
        auto oldest = m_kept.begin();
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
            if (it->used < oldest->used)
                oldest = it;
        }
        m_kept.erase(oldest);
    }
    Kept kept{answer, what.detail, what.progress, before, watch, stamp, changes, ++m_uses};
    if (unstamped)
        kept.heldUntil = Clock::shared().monotonic() +
                         std::min(CodexReadKeeper::kLastHoldSeconds,
                                  CodexReadKeeper::kFirstHoldSeconds * std::pow(2.0, unstampedInARow - 1));
    m_kept.insert(read, kept);
}
