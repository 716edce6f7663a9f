#pragma once

#include "ui/IslandDrag.h"

#include <QPointer>
#include <QWidget>

class WindowFocus;
class WindowShape;
class WindowTraits;

// The preview's window: top-level, frameless and translucent like the island's windows, above others, on
// every desktop and without a taskbar entry. It shows without taking focus unless presented with activation
// or clicked into (the focus service gives focus and takes it back when it is ordered out), so that a document shown
// in it also takes its keys. A drag begun on its margins moves the
// island: the panel hands it to its drag target, the island's panel, while that is alive.
class ResultPreviewPanel : public QWidget, public IslandDragWindow {
    Q_OBJECT
public:
    ResultPreviewPanel(WindowTraits& traits, WindowShape& shape, WindowFocus& focus,
                       QWidget* parent = nullptr);
    ~ResultPreviewPanel() override;

    // The window island drags started here go to; one that is not an IslandDragWindow takes none.
    void setDragTarget(QWidget* target) { m_dragTarget = target; }
    QWidget* dragTarget() const { return m_dragTarget; }
    void dragIsland(QPointF globalPosition, QWidget* window) override;

    // Puts a view in the panel; the previous one is hidden and deleted on the next turn of the event loop.
    void setContentView(QWidget* view);
    QWidget* contentView() const { return m_content; }

    // Shows the panel in front; with activate it takes keyboard focus.
    void orderFront(bool activate);
    // Hides the panel, giving focus back to whoever had it.
    void orderOut();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Tab follows the reading order (the artifact list, then the preview), not the order the views were made in.
    bool focusNextPrevChild(bool next) override;

private:
    WindowTraits& m_traits;
    WindowFocus& m_focus;
    QPointer<QWidget> m_dragTarget;
    QPointer<QWidget> m_content;
};
