/*
 * Pairs pending futures with read IDs and remembers only the latest ended read, for callers that
 * ask afterwards.
 */
#include "codex/CodexReadEnds.h"

#include <utility>

CodexReadEnds::~CodexReadEnds() {
    for (Waiter& waiter : m_waiters) {
        waiter.accepted.addResult(false);
        waiter.accepted.finish();
    }
}

void CodexReadEnds::ended(quint64 readID, bool accepted) {
    m_lastEnded = readID;
    m_lastAccepted = accepted;
    for (auto it = m_waiters.begin(); it != m_waiters.end();) {
        if (it->readID != readID) {
            ++it;
            continue;
        }
        it->accepted.addResult(accepted);
        it->accepted.finish();
        // erase() returns the next waiter, so several waiters on one read are all answered.
        it = m_waiters.erase(it);
    }
}

std::optional<bool> CodexReadEnds::endedAs(quint64 readID) const {
    if (m_lastEnded != readID)
        return std::nullopt;
    return m_lastAccepted;
}

// Past ends are not looked up here: ask endedAs() first, or the future of a read already ended
// stays pending until the destructor answers false.
QFuture<bool> CodexReadEnds::waitFor(quint64 readID) {
    Waiter waiter;
    waiter.readID = readID;
    waiter.accepted.start();
    QFuture<bool> ended = waiter.accepted.future();
    m_waiters.push_back(std::move(waiter));
    return ended;
}
