/*
 * Adapts the updater to the interface the island uses, so that the island's code can work without
 * depending on the updater's type.
 */
#pragma once

#include "island/IslandServices.h"

class MarluneUpdater;

// The island's view of the update driver.
class DriverIslandUpdates final : public IslandUpdates {
    Q_OBJECT
public:
    explicit DriverIslandUpdates(MarluneUpdater& updater, QObject* parent = nullptr);

    std::optional<QString> latest() const override;
    bool installDeferred() const override;
    bool canCheckForUpdates() const override;
    LocalizedText statusText() const override;
    QString currentVersion() const override;
    void check() override;
    void panelOpened() override;

private:
    // Held by reference and not owned; it must outlive this object.
    MarluneUpdater& m_updater;
};
