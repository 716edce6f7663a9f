#pragma once

#include "island/IslandWindowSet.h"
#include "l10n/Localization.h"

#include <QObject>

#include <optional>

class IslandPlacement;
class QLabel;

// A passing notice beside the island: a message the app tells the user in passing (the voice input restarted
// from the status menu), which needs no answer. It shows for kSeconds and hides then whatever the pointer does
// (the tick hides it), takes no click, and is drawn in the application's colour scheme like the island. A newer
// message replaces the shown one for a fresh kSeconds. Part of the island controller, whose windows and
// placement it reads; main thread only.
class IslandMessageNotice : public QObject {
    Q_OBJECT
public:
    static constexpr double kSeconds = 6;

    IslandMessageNotice(IslandPlacement& placement, const IslandWindowSet& windows,
                        QObject* parent = nullptr);

    void tell(const LocalizedText& message);
    void hide();
    // Hides the notice once its time is over.
    void endOnTime();
    // When the shown notice hides (monotonic seconds); none while it is hidden.
    std::optional<double> expiry() const { return m_expiry; }
    // The text shown, in the interface language.
    QString text() const;

signals:
    // The notice shows until a time: the tick hides it then.
    void timed();

private:
    void render();

    IslandPlacement& m_placement;
    const IslandWindowSet& m_windows;
    QLabel* m_label = nullptr;
    LocalizedText m_message;
    std::optional<double> m_expiry; // monotonic seconds
};
