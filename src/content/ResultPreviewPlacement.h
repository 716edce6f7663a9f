#pragma once

#include <QRectF>
#include <QSizeF>

#include <optional>

// Where the preview panel stands beside the island: pure rules in Qt's global coordinates (y grows downward).
namespace ResultPreviewPlacement {

// The artifact list's column and the widths from which list and item stand side by side.
inline constexpr double kListWidth = 220;
inline constexpr double kSideBySideWidth = 552;

// The size the panel wants: the list alone, an item alone, or both.
QSizeF preferredSize(bool showsArtifactList, bool hasArtifacts, bool expanded, double artifactHeight);

// Island mode. anchor: the rectangle the island's body is centred in; bounds: the usable screen area;
// contentWidth: the body's width; artifactList: the list alone; keepsArtifactList: an item beside the list;
// topInset: how far the body starts below the anchor's top; contentHeight: the body's height. Beside the body
// (12 to its right, top-aligned) when there is room, else below it.
QRectF frame(const QRectF& anchor, const QRectF& bounds, bool expanded, double contentWidth,
             bool artifactList, bool keepsArtifactList, double topInset, double contentHeight);

// Floating mode: beside the island's panel (content, joined with the topic rail when it shows) on the side
// with more room, else under the rail, else centred on the screen. Always between the bounds' top and bottom.
QRectF floating(const QRectF& content, const std::optional<QRectF>& topic, const QRectF& bounds,
                QSizeF preferred);

struct Inputs {
    QRectF anchor;                      // the island's anchor rectangle (island mode)
    QRectF bounds;                      // the screen's visible frame inset by 12
    std::optional<QRectF> contentFrame; // floating mode: the island panel's frame
    std::optional<QRectF> topicFrame;   // floating mode: the topic rail while it shows
    double contentWidth = 500;
    double topInset = 40;
    double contentHeight = 0;
    bool hasArtifacts = false;
    bool hasResource = false;
    bool expanded = false;
    double artifactHeight = 440;
};

struct Placement {
    QRectF frame;
    bool stacked = false; // list above item in a narrow panel
    bool operator==(const Placement&) const = default;
};

// The whole rule: island or floating mode, then the list alone shrinks to its height under a fixed top.
Placement place(const Inputs& in);

} // namespace ResultPreviewPlacement
