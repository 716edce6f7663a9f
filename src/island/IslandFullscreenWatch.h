#pragma once

#include <QObject>

#include <limits>

class Defaults;
class IslandPlacement;
class WindowList;

// Whether another application covers the island's screen, so that the island hides (with "hideInFullscreen"):
// one application's windows must cover the screen by themselves. While the setting is on the desktop's windows
// are watched, not polled: a change of them (or of the island's screen) makes a test due, which the tick runs at
// most once a second. Part of the island controller, whose placement tells the screen; main thread only.
class IslandFullscreenWatch : public QObject {
    Q_OBJECT
public:
    IslandFullscreenWatch(WindowList& windows, Defaults& defaults, const IslandPlacement& placement,
                          QObject* parent = nullptr);
    ~IslandFullscreenWatch() override;

    // "hideInFullscreen" is on.
    bool on() const;
    // Tests again when a test is due and the last is more than a second ago; whether another application
    // covers the island's screen.
    bool check();
    // A test waits for its time (the setting is on).
    bool due() const;
    // The island may stand on another screen: the next check tests, however recent the last test.
    void retest();
    // What the last test found.
    bool fullscreen() const { return m_fullscreen; }
    // When the last test ran (monotonic seconds).
    double checkedAt() const { return m_checked; }

signals:
    // The setting or the desktop's windows changed: the tick has something to do.
    void changed();

private:
    static constexpr double kDistantPast = -std::numeric_limits<double>::infinity();

    void followSetting();
    void windowsChanged();
    bool coveredNow() const;

    WindowList& m_windows;
    Defaults& m_defaults;
    const IslandPlacement& m_placement;
    bool m_fullscreen = false;
    double m_checked = kDistantPast; // monotonic seconds
    // The desktop's windows changed (or the screen did) since the last test.
    bool m_due = true;
    bool m_watching = false;
};
