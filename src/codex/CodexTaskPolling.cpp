#include "codex/CodexTaskPolling.h"

#include "codex/CodexBridgeRunner.h"

#include <QPointer>

CodexTaskPolling::CodexTaskPolling(Polls& polls, int periodMs, QObject* parent)
    : QObject(parent), m_polls(polls), m_periodMs(periodMs), m_generation(QUuid::createUuid()) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { run(m_generation); });
}

void CodexTaskPolling::start() {
    m_cancellation = CodexCancelToken::create();
    m_timer.start(m_periodMs);
}

void CodexTaskPolling::stop() {
    m_generation = QUuid::createUuid();
    m_timer.stop();
    if (m_cancellation)
        m_cancellation->cancel();
    m_cancellation.reset();
    m_polling = false;
    m_again = false;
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

QCoro::Task<void> CodexTaskPolling::run(QUuid generation) {
    QPointer<CodexTaskPolling> self(this);
    m_polling = true;
    m_again = false;
    co_await m_polls.pollTasks(m_cancellation);
    if (!self || !m_polls.running() || m_generation != generation)
        co_return;
    m_polling = false;
    if (m_again) {
        run(generation);
        co_return;
    }
    // The next poll is timed from the end of this one.
    m_timer.start(m_periodMs);
}
