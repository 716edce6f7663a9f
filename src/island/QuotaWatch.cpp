/*
 * Turns the island's visibility and the user's idle time into one flag for the observer's
 * quotaFreshness(). A visibility change, the timer and an input all end in check(), which drops
 * the pending timer or listener before it sets up the next. So at most one of the two is pending
 * at a time.
 */
#include "island/QuotaWatch.h"

#include "codex/CodexObserver.h"
#include "platform/UserPresence.h"

#include <algorithm>

QuotaWatch::QuotaWatch(CodexObserver& codex, UserPresence& presence, QObject* parent)
    : QObject(parent), m_codex(codex), m_presence(presence) {
    m_check.setSingleShot(true);
    connect(&m_check, &QTimer::timeout, this, &QuotaWatch::check);
}

QuotaWatch::~QuotaWatch() {
    if (m_listening)
        m_presence.listenForInput(nullptr);
}

void QuotaWatch::setIslandShown(bool shown) {
    if (shown == m_islandShown)
        return;
    m_islandShown = shown;
    check();
}

void QuotaWatch::check() {
    m_check.stop();
    if (m_listening) {
        m_listening = false;
        m_presence.listenForInput(nullptr);
    }
    if (!m_islandShown) {
        m_away = false;
        m_codex.quotaFreshness().setShown(false);
        return;
    }
    // After 60,000 ms idle the next look comes in 240,000 ms; after 299,500 ms it comes in 2,000,
    // not 500.
    const std::optional<qint64> idle = m_presence.idleMs();
    m_away = idle && *idle >= kAwayMs;
    m_codex.quotaFreshness().setShown(!m_away);
    // With no idle reading nothing is scheduled, and the figures count as shown until the island
    // is hidden.
    if (!idle)
        return;
    // Present, the user cannot be away before the idle time reaches kAwayMs; away, any input brings them back.
    if (m_away && m_presence.listenForInput(this))
        m_listening = true;
    else
        m_check.start(m_away ? kReturnCheckMs : int(std::max<qint64>(kAwayMs - *idle, kReturnCheckMs)));
}

void QuotaWatch::inputSeen() {
    m_listening = false;
    check();
}
