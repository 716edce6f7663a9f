/*
 * Finds out whether one other application covers the island's screen, testing no more than needed.
 * The setting switches the watching of the window list on and off; a change there only marks a
 * test as due and emits changed. check then runs the test when the last one is old enough, and
 * otherwise answers with the stored result.
 */
#include "island/IslandFullscreenWatch.h"

#include "island/IslandGeometry.h"
#include "island/IslandPlacement.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/WindowList.h"
#include "ui/IslandSettings.h"

#include <QCoreApplication>
#include <QHash>

IslandFullscreenWatch::IslandFullscreenWatch(WindowList& windows, Defaults& defaults,
                                             const IslandPlacement& placement, QObject* parent)
    : QObject(parent), m_windows(windows), m_defaults(defaults), m_placement(placement) {
    connect(&defaults, &Defaults::changed, this, &IslandFullscreenWatch::followSetting);
    // The setting may already be on at the start, when no change would announce it.
    followSetting();
}

IslandFullscreenWatch::~IslandFullscreenWatch() {
    if (m_watching)
        m_windows.setWatched(false);
}

bool IslandFullscreenWatch::on() const {
    return Setting::hideInFullscreen.value(m_defaults);
}

bool IslandFullscreenWatch::check() {
    const double clock = Clock::shared().monotonic();
    // A change too soon after a test stays due: tested at 10.0 and changed at 10.4, a check at
    // 10.8 gives the old answer and one at 11.1 tests again.
    if (m_due && clock - m_checked > 1) {
        m_fullscreen = coveredNow();
        m_checked = clock;
        m_due = false;
    }
    return m_fullscreen;
}

bool IslandFullscreenWatch::due() const {
    // A test can remain due after the setting goes off, so both are asked.
    return m_due && on();
}

void IslandFullscreenWatch::retest() {
    // Minus infinity makes the time since the last test endless, which passes the one-second limit
    // in check.
    m_checked = kDistantPast;
    m_due = true;
}

void IslandFullscreenWatch::followSetting() {
    const bool watch = on();
    // Changes of other settings end here; connecting again would run windowsChanged twice for each
    // change.
    if (watch == m_watching)
        return;
    m_watching = watch;
    if (watch) {
        // Connected before watching starts, so that a change reported at once is not missed.
        connect(&m_windows, &WindowList::changed, this, &IslandFullscreenWatch::windowsChanged);
        m_windows.setWatched(true);
        m_due = true;
    } else {
        disconnect(&m_windows, &WindowList::changed, this, &IslandFullscreenWatch::windowsChanged);
        m_windows.setWatched(false);
    }
    emit changed();
}

void IslandFullscreenWatch::windowsChanged() {
    m_due = true;
    emit changed();
}

bool IslandFullscreenWatch::coveredNow() const {
    const std::optional<ScreenInfo>& selected = m_placement.selectedScreen();
    if (!selected)
        return false;
    const std::optional<QList<ListedWindow>> windows = m_windows.windows();
    // Without a window list nothing counts as covering.
    if (!windows)
        return false;
    // Linux screens have no top inset: the whole screen is tested.
    const QRectF screen = selected->frame;
    const qint64 self = QCoreApplication::applicationPid();
    QHash<qint64, QList<QRectF>> byOwner;
    for (const ListedWindow& window : *windows) {
        if (window.pid == self)
            continue;
        // A window that names no process stands for itself.
        const qint64 owner = window.pid > 0 ? window.pid : -qint64(window.id);
        // Process numbers are positive, so the negated id cannot join another application's group:
        // window 42 without a process goes under -42.
        byOwner[owner].append(window.frame);
    }
    // One application's windows must cover the screen by themselves.
    for (auto it = byOwner.cbegin(); it != byOwner.cend(); ++it)
        if (IslandScreenGeometry::fullscreenCovered(it.value(), screen))
            return true;
    return false;
}
