/*
 * Forwards each island request straight to the updater and keeps no state of its own, so answers
 * reflect the updater at the time of the call.
 */
#include "island/DriverIslandUpdates.h"

#include "update/MarluneUpdater.h"

DriverIslandUpdates::DriverIslandUpdates(MarluneUpdater& updater, QObject* parent)
    : IslandUpdates(parent), m_updater(updater) {
    // Signal joined to signal: a change in the updater is passed on as the island's own, so
    // listeners need not know the updater.
    connect(&updater, &MarluneUpdater::changed, this, &IslandUpdates::changed);
}

std::optional<QString> DriverIslandUpdates::latest() const {
    return m_updater.latest();
}

bool DriverIslandUpdates::installDeferred() const {
    return m_updater.installDeferred();
}

bool DriverIslandUpdates::canCheckForUpdates() const {
    return m_updater.canCheckForUpdates();
}

LocalizedText DriverIslandUpdates::statusText() const {
    return m_updater.statusText();
}

QString DriverIslandUpdates::currentVersion() const {
    return m_updater.currentVersion();
}

void DriverIslandUpdates::check() {
    m_updater.check();
}

void DriverIslandUpdates::panelOpened() {
    m_updater.panelOpened();
}
