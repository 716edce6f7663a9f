#include "codex/CodexQuotaFreshness.h"

#include "codex/CodexReadKeeper.h"
#include "codex/CodexTaskSource.h"
#include "platform/Clock.h"

#include <algorithm>
#include <utility>

CodexQuotaFreshness::CodexQuotaFreshness(const CodexTaskSource& source, CodexReadKeeper& keeper, Reads& reads,
                                         QObject* parent)
    : QObject(parent), m_source(source), m_keeper(keeper), m_reads(reads) {
    m_timer.setSingleShot(true);
    // The timer runs on the monotonic clock and the figures' age on the wall clock: early by a hair, it aims
    // again.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (old())
            read(Read::IfOld);
        else
            arm();
    });
}

qint64 CodexQuotaFreshness::leftMs() const {
    const std::optional<CodexSnapshot>& snapshot = m_source.snapshot();
    if (!snapshot)
        return -1;
    // By the clock the figures are shown by (CodexObserver::window()).
    ClockReading now;
    now.wallMs = qint64(Clock::shared().now() * 1000.0);
    return CodexReadKeeper::quotaBoundMs(*snapshot, now);
}

void CodexQuotaFreshness::setShown(bool shown) {
    if (shown == m_shown)
        return;
    m_shown = shown;
    m_keeper.setQuotaShown(shown);
    // Back on screen (the island shown again, the user back) on figures that lapsed meanwhile.
    if (shown && old())
        read(Read::IfOld);
    updateHold();
    arm();
}

void CodexQuotaFreshness::read(Read how) {
    if (how == Read::IfOld && !old())
        return;
    m_askedAt = Clock::shared().now();
    if (!m_wanted) {
        m_wanted = true;
        updateHold();
        emit readingChanged();
    }
    // A read under way may give a kept answer: the figures' own read follows it.
    if (!m_reads.refreshing())
        startRead();
}

void CodexQuotaFreshness::startRead() {
    m_reading = true;
    m_readAt = Clock::shared().monotonic();
    m_timer.stop();
    m_reads.readPastKept();
}

void CodexQuotaFreshness::fullReadEnded() {
    const bool wasOwnRead = std::exchange(m_reading, false);
    if (m_wanted) {
        const std::optional<CodexSnapshot>& snapshot = m_source.snapshot();
        const double limitsAt = snapshot ? snapshot->limitsObservedAt.value_or(0) : 0;
        if (!wasOwnRead && limitsAt < m_askedAt) {
            startRead();
            return;
        }
        m_wanted = false;
        updateHold();
        emit readingChanged();
    }
    // Off screen: figures read meanwhile are held too.
    updateHold();
    arm();
}

void CodexQuotaFreshness::stop() {
    m_timer.stop();
    m_reading = false;
    if (m_wanted) {
        m_wanted = false;
        updateHold();
        emit readingChanged();
    }
}

void CodexQuotaFreshness::updateHold() {
    if (m_shown && !m_wanted) {
        m_holdFrom.reset();
        return;
    }
    const std::optional<CodexSnapshot>& snapshot = m_source.snapshot();
    if (m_holdFrom || !snapshot)
        return;
    // Figures already lapsed on screen (their read failed) are not brought back by going off screen.
    const double limitsAt = snapshot->limitsObservedAt.value_or(snapshot->observedAt);
    if (limitsAt > 0 && Clock::shared().now() - limitsAt < kCodexFreshSeconds)
        m_holdFrom = limitsAt;
}

void CodexQuotaFreshness::arm() {
    const qint64 bound = leftMs();
    if (!m_reads.running() || !m_shown || bound < 0 || m_wanted) {
        m_timer.stop();
        return;
    }
    // Figures still old after their own read (it failed, or brought none younger): the next waits kQuotaMs
    // after it began.
    const double sinceRead = (Clock::shared().monotonic() - m_readAt) * 1000.0;
    const double wait = bound > 0 ? double(bound) : double(CodexReadKeeper::kQuotaMs) - sinceRead;
    m_timer.start(int(std::clamp(wait, 0.0, double(CodexReadKeeper::kQuotaMs))));
}
