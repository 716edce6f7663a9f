#pragma once

#include "platform/ScreenModel.h"

#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QWidget>

#include <optional>

class ResultPreviewPanel;
class WindowFocus;
class WindowShape;
class WindowTraits;

// Where the island stands, given by the island before it places the preview (Qt's global coordinates).
struct PreviewAnchoring {
    std::optional<ScreenInfo> screen;   // the island's screen; one gone away counts as none
    std::optional<QRectF> contentFrame; // floating mode: the island panel's frame; none in island mode
    std::optional<QRectF> topicFrame;   // floating mode: the topic rail's frame while the rail shows
    double contentWidth = 500;          // island mode: the body's width,
    double topInset = 40;               // how far it starts below the anchor's top
    double contentHeight = 0;           // and its height
};

// The result preview's window: the panel made on demand over a placeholder view, and where it stands beside
// the island (the rules are ResultPreviewPlacement's), on the anchoring's screen, else the one the island's
// window stands on, else the first. Part of the result preview: it answers where the panel goes for what the
// owner shows, and moves it only when told. Main thread only.
class PreviewPanelPlacement final {
public:
    // What of the shown content the place depends on.
    struct Shown {
        bool hasArtifacts = false;
        bool hasResource = false;
        bool expanded = false;
        double artifactHeight = 0;
    };
    struct Placed {
        QRect frame;
        bool stacked = false;    // the list above the item
        bool expandable = false; // the enlarged panel would have another size
    };

    // traits, shape and focus make the panel a floating window that takes the keyboard when asked.
    PreviewPanelPlacement(WindowTraits& traits, WindowShape& shape, WindowFocus& focus, ScreenModel& screens);
    ~PreviewPanelPlacement();

    // Null until make() and after drop().
    ResultPreviewPanel* panel() const;
    // Makes the panel, hidden, with a placeholder view until the preview views replace it.
    void make();
    // Orders the panel out and deletes it on the next turn of the event loop; false when there is none.
    bool drop();

    // The island's window: the panel's drag target; without an anchoring screen, the one it stands on; in
    // island mode, the rectangle the body is centred in.
    QWidget* anchor() const { return m_anchor; }
    void setAnchor(QWidget* anchor);
    const PreviewAnchoring& anchoring() const { return m_anchoring; }
    void setAnchoring(const PreviewAnchoring& anchoring) { m_anchoring = anchoring; }

    // Where the panel goes for shown; none without a panel or a screen.
    std::optional<Placed> place(const Shown& shown) const;
    // Moves the panel to frame unless it stands there.
    void moveTo(const QRect& frame);

private:
    std::optional<ScreenInfo> screen() const;

    WindowTraits& m_traits;
    WindowShape& m_shape;
    WindowFocus& m_focus;
    ScreenModel& m_screens;
    QPointer<QWidget> m_anchor;
    PreviewAnchoring m_anchoring;
    QPointer<ResultPreviewPanel> m_panel;
};
