#pragma once

#include <QObject>
#include <QTimer>

class CodexObserver;
class UserPresence;

// Tells the observer whether the quota figures are on screen: while the island shows (the capsule and the
// floating header carry them) and the user is at the machine, having given some input within kAwayMs (where
// the desktop cannot tell, the user counts as there). The idle time is asked when the island shows, again when
// it could first reach kAwayMs, and every kReturnCheckMs while the user is away, so that the figures are read at
// once on their return; nothing is asked while the island is hidden. Main thread only.
class QuotaWatch : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kAwayMs = 5 * 60'000;
    static constexpr int kReturnCheckMs = 2'000;

    QuotaWatch(CodexObserver& codex, UserPresence& presence, QObject* parent = nullptr);

    void setIslandShown(bool shown);
    bool away() const { return m_away; }
    // The next look at the idle time is due (it runs only while the island shows).
    bool following() const { return m_check.isActive(); }

private:
    void check();

    CodexObserver& m_codex;
    UserPresence& m_presence;
    bool m_islandShown = false;
    bool m_away = false;
    QTimer m_check;
};
