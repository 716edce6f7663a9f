/*
 * Runs the owner's task polls one at a time and settles, as each ends, whether the next follows at
 * once, waits on the timer or needs word of a change. Each way in leads to run() or to aim(),
 * which turns the time since the last end into a timer wait. The polls between a start() and a
 * stop() share one cancellation token and one generation id.
 */
#include "codex/CodexTaskPolling.h"

#include "codex/CodexBridgeRunner.h"

#include <QPointer>

#include <algorithm>
#include <limits>

CodexTaskPolling::CodexTaskPolling(Polls& polls, int periodMs, QObject* parent)
    : QObject(parent), m_polls(polls), m_periodMs(periodMs), m_generation(QUuid::createUuid()) {
    // One shot per aim: the timer is set again only after a poll ends, so a slow poll is not
    // overtaken by the next.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { run(m_generation); });
}

void CodexTaskPolling::start() {
    m_cancellation = CodexCancelToken::create();
    m_moved = false;
    m_sinceEnd.start();
    m_timer.start(m_periodMs);
}

void CodexTaskPolling::stop() {
    // A run still suspended in pollTasks sees another id when it resumes and returns without
    // touching the flags, which may by then belong to a loop started again.
    m_generation = QUuid::createUuid();
    m_timer.stop();
    if (m_cancellation)
        m_cancellation->cancel();
    m_cancellation.reset();
    m_polling = false;
    m_again = false;
    m_moved = false;
}

void CodexTaskPolling::pollNow() {
    if (!m_polls.running())
        return;
    // The poll under way may have read before the change: one more follows it.
    if (m_polling) {
        m_again = true;
        return;
    }
    m_timer.stop();
    run(m_generation);
}

void CodexTaskPolling::moved() {
    if (!m_polls.running())
        return;
    m_moved = true;
    if (!m_polling)
        aim();
}

void CodexTaskPolling::reaim() {
    if (m_polls.running() && !m_polling && m_cancellation)
        aim();
}

void CodexTaskPolling::aim() {
    // With a period of 3000 ms, a move heard 1000 ms after the last end waits 2000 ms, and one
    // heard after 5000 ms waits the settling 150. A bound of 1500 ms would cut the first to 500.
    const qint64 since = m_sinceEnd.isValid() ? m_sinceEnd.elapsed() : 0;
    qint64 wait = -1;
    if (m_moved)
        wait = std::max<qint64>(kMovedSettleMs, m_periodMs - since);
    const qint64 bound = m_polls.pollBoundMs();
    if (bound >= 0)
        wait = wait < 0 ? std::max<qint64>(0, bound - since)
                        : std::min(wait, std::max<qint64>(0, bound - since));
    if (wait < 0) {
        m_timer.stop();
        return;
    }
    m_timer.start(int(std::min<qint64>(wait, std::numeric_limits<int>::max())));
}

QCoro::Task<void> CodexTaskPolling::run(QUuid generation) {
    QPointer<CodexTaskPolling> self(this);
    m_polling = true;
    // Both flags are cleared before the read begins, so word that comes during the poll survives
    // it and brings another.
    m_again = false;
    m_moved = false;
    co_await m_polls.pollTasks(m_cancellation);
    // self comes first: the object may be gone after the await, and the other checks read its
    // members.
    if (!self || !m_polls.running() || m_generation != generation)
        co_return;
    m_polling = false;
    m_sinceEnd.start();
    if (m_again) {
        run(generation);
        co_return;
    }
    // The next poll is timed from the end of this one.
    aim();
}
