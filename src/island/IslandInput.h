#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>

#include "island/IslandPlatform.h"
#include "island/IslandWindowSet.h"

class MarlunePanelState;
class QWidget;
class ResultPreview;

// The island's input monitors: Escape collapses the open panel (an open list, menu or dialog of it takes
// Escape first), a click outside the island's windows collapses it (unless "pinExpandedPanel"), in this
// application through an event filter on it and elsewhere through the global pointer monitor, and a click on
// the header gives the keyboard to the panel. F6 and Shift+F6 move the keyboard between the island's panes in
// reading order (the rail, the page, the artifact list, the preview), from window to window. Part of the
// island controller, whose windows it reads; main thread only.
class IslandInput : public QObject {
    Q_OBJECT
public:
    IslandInput(const IslandPlatform& platform, MarlunePanelState& state, const ResultPreview& preview,
                const IslandWindowSet& windows, QObject* parent = nullptr);
    ~IslandInput() override;

    // The window or one of the windows it belongs to is one of the island's.
    bool isIslandWindow(const QWidget* window) const;
    // The panes F6 goes through, in reading order: those of the shown windows (rail, panel, preview) that
    // have something to focus.
    QList<QWidget*> panes() const;
    // Moves the keyboard to the first control of the next (or previous) pane, wrapping at the ends; false
    // when there is no pane.
    bool cyclePanes(bool forward);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Who takes a key offered as a shortcut to a window: an open list, menu or dialog takes Escape, else an
    // expanded island's window collapses it; nobody takes any other key.
    enum class EscapeTaker { None, Inner, Island };
    EscapeTaker escapeOffered(int key, const QWidget* window);
    void outsidePress(Qt::MouseButton button, QPointF position, bool ownApplication);
    bool pinned() const;

    IslandPlatform m_platform;
    MarlunePanelState& m_state;
    const ResultPreview& m_preview;
    const IslandWindowSet& m_windows;
    // The control F6 moves to, in a window that is taking the focus: it is focused once the window is active.
    QPointer<QWidget> m_pendingFocus;
    // Who took the Escape just offered to a window, for its own press; None after it.
    EscapeTaker m_offered = EscapeTaker::None;
};
