#pragma once

#include "island/IslandTickWork.h"
#include "island/IslandWindowSet.h"

#include <QObject>
#include <QRect>
#include <QSizeF>
#include <QTimer>

#include <optional>

class ResultPreview;

// When the island's 0.1 s tick runs: only while there is something for it to do. A change its owner notes (the
// panel state, the screens, the settings, the dictation), a frame or visibility change of a watched window, or
// a wake for what runs on time (a drag, a notice, a fullscreen test, the greeting) starts it; a tick that finds
// what it compares as the last placing tick left it, with nothing due on time, is the last. What a tick does is
// its owner's (IslandTickWork). Part of the island controller, whose windows and preview it compares; main
// thread only.
class IslandTick : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 100;

    // Starts ticking at once: the first tick places everything.
    IslandTick(IslandTickWork& work, const IslandWindowSet& windows, const ResultPreview& preview,
               QObject* parent = nullptr);

    // One tick, now.
    void run();
    // Starts the tick, when it does not run.
    void wake();
    // Something the tick reads besides the windows changed (the panel state, the screens, the settings, the
    // dictation): the next tick places everything.
    void noteChange();
    // A frame or visibility change of the window wakes the tick.
    void watchFrame(QWidget* window);
    // The tick runs (something it keeps is changing).
    bool running() const { return m_timer.isActive(); }
    // How many ticks placed the windows: one that finds nothing changed since the last of them places nothing.
    quint64 placingTicks() const { return m_placingTicks; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What an idle tick's placement, preview upkeep and hit region read besides time: the noted changes (as a
    // count) and the windows as they stand.
    struct Inputs {
        quint64 changes = 0;
        bool shown = false;
        QRect panel, header, rail, notice, content, railContent, preview;
        bool panelVisible = false, headerVisible = false, railVisible = false, noticeVisible = false;
        const QWidget* previewPanel = nullptr;
        bool previewVisible = false, artifacts = false, resource = false, previewExpanded = false;
        QSizeF previewSize;
        bool operator==(const Inputs&) const = default;
    };
    Inputs inputs() const;

    IslandTickWork& m_work;
    const IslandWindowSet& m_windows;
    const ResultPreview& m_preview;
    QTimer m_timer;
    quint64 m_changes = 0;
    // The inputs as the last tick that placed the windows left them.
    std::optional<Inputs> m_settled;
    quint64 m_placingTicks = 0;
};
