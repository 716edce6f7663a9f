#pragma once

#include "platform/UserPresence.h"

#include <QObject>
#include <QTimer>

class CodexObserver;

// Tells the observer whether the quota figures are on screen: while the island shows (the capsule and the
// floating header carry them) and the user is at the machine, having given some input within kAwayMs (where
// the desktop cannot tell, the user counts as there). The idle time is asked when the island shows and again when
// it could first reach kAwayMs; while the user is away the desktop tells of their next input, so that the figures
// are read at once on their return (where it cannot, the idle time is asked every kReturnCheckMs); nothing is
// asked while the island is hidden. Main thread only.
class QuotaWatch : public QObject, private UserPresence::InputListener {
    Q_OBJECT
public:
    static constexpr qint64 kAwayMs = 5 * 60'000;
    static constexpr int kReturnCheckMs = 2'000;

    QuotaWatch(CodexObserver& codex, UserPresence& presence, QObject* parent = nullptr);
    ~QuotaWatch() override;

    void setIslandShown(bool shown);
    bool away() const { return m_away; }
    // The next look at the idle time is due, or the next input is listened for (only while the island shows).
    bool following() const { return m_check.isActive() || m_listening; }

private:
    void check();
    void inputSeen() override;

    CodexObserver& m_codex;
    UserPresence& m_presence;
    bool m_islandShown = false;
    bool m_away = false;
    bool m_listening = false;
    QTimer m_check;
};
