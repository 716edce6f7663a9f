#pragma once

#include "platform/ScreenModel.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

// Pure geometry of the island, in Qt's global coordinates (y grows downward). A rectangle contains the points
// on its left and upper edges (x = left(), y = top()), not those on its right and lower edges, so adjacent
// screens never share one.

namespace IslandScreenGeometry {

// The island mode's capsule: quick settings and the quota, the mascot with the task count, the pin
// (IslandCapsule's three parts, 100 + 174 + 32).
inline constexpr double kCapsuleWidth = 306;
// A release closer than this to where the drag began is a click, not a move to another screen.
inline constexpr double kDragThreshold = 6;

// The room the island may use on a screen: the widest band centred on the screen that keeps 12 from both
// sides of the visible frame, from the screen's top down to 12 above the visible frame's bottom.
QSizeF availableSize(const QRectF& screen, const QRectF& visible);

// The index of the screen a drag ended on, when it is another one than where it began.
std::optional<int> dragDestination(QPointF from, QPointF to, const QList<QRectF>& screens);

// Whether full-width frames stack from the screen's top to its bottom with no gap wider than 2.
bool fullscreenCovered(QList<QRectF> frames, const QRectF& screen);

// Island mode: where the full-width header window takes clicks, the capsule: a band kCapsuleWidth wide
// centred on the header, bandHeight high under its top. Floating mode: the whole header.
QRectF headerBand(const QRectF& header, double bandHeight);
bool headerHit(QPointF point, const QRectF& header, double bandHeight, bool floating);

// The screen with the largest overlap with rect; a tie keeps the earlier screen. -1 without screens.
int largestOverlap(const QRectF& rect, const QList<QRectF>& screens);

bool contains(const QRectF& rect, QPointF point);

} // namespace IslandScreenGeometry

namespace FloatingScreenGeometry {

// The floating header of the given size on a visible frame, at fractions of the frame inset by 12
// ((0, 0) lower left, (1, 1) upper right).
QRectF header(QSizeF size, const QRectF& visible, QPointF position);

// The inverse of header(): the fractions of a frame inside the inset visible frame. Within 18 of an edge it
// sticks to that edge.
QPointF position(const QRectF& frame, const QRectF& visible);

} // namespace FloatingScreenGeometry

namespace PlacementGeometry {

// The screen the island goes on: the first whose display identifier or screen number equals the stored
// text, else the first. A stored screen number is to be replaced by that screen's identifier (migrated).
struct ScreenChoice {
    int index = -1; // -1: no screen at all
    std::optional<QString> migrated;
};
ScreenChoice chooseScreen(const QString& stored, const QList<ScreenInfo>& screens);

// The band along the screen's top the capsule fills: the top panel's thickness, at most 24, or 24 when no
// panel runs along the top.
double topBandHeight(double topPanelHeight);

// Island mode: the canvas the island body is laid out over, the crop of it the panel shows (relative to
// the canvas) and the header window along the canvas's top.
struct IslandFrames {
    QRectF canvas;
    QRectF crop;
    QRectF header;
};
struct IslandInputs {
    QRectF frame;   // the screen
    QRectF visible; // its visible frame
    QSizeF windowSize;
    double topBandHeight = 0;
    double bodyWidth = 0;
    double contentHeight = 0;
    double topicOffset = 0;
};
IslandFrames islandFrames(const IslandInputs& in);

// Floating mode, first step: the header and the side the panel opens to.
struct FloatingHeader {
    QRectF header;
    bool upward = false;
    double room = 0; // the height between the header and the visible frame's edge on the opening side
    double viewport() const;
};
FloatingHeader floatingHeader(const QRectF& visible, QSizeF headerSize, QPointF position);

// Floating mode, second step, with the window size computed for the new viewport: canvas and crop.
struct FloatingInputs {
    QRectF visible;
    FloatingHeader header;
    QSizeF windowSize;
    double bodyWidth = 0;
    double sideRailWidth = 0;
    double contentHeight = 0;
    double topicOffset = 0;
};
struct FloatingFrames {
    QRectF canvas;
    QRectF crop;
};
FloatingFrames floatingFrames(const FloatingInputs& in);

// The topic rail beside the panel: 205 wide, 12 to its left, top-aligned with it.
QRectF railFrame(const QRectF& panel, double topicHeight);

// The completion notice: below the capsule in island mode, and while the panel is open beside its body
// (right, else left of the rail, else below it) rather than over the page's title row; above the anchor (the
// panel while it is open, else the header) in floating mode when there is room, else below it. Wherever that
// would cover one of the island's windows (the open body, the others given: the rail, the preview, the
// capsule or floating header) it goes beside or below one of them instead, inside the visible frame; where
// every place covers one, to the place that covers the least.
struct NoticeInputs {
    QRectF visible;
    bool floating = false;
    QRectF panel;
    QRectF header;
    QRectF anchor;         // floating mode
    bool expanded = false; // island mode: the panel shows the body
    double railWidth = 0;  // island mode: the side rail's room left of the body, gap included
    QList<QRectF> others;  // the island's other windows on the screen
};
QRectF noticeFrame(const NoticeInputs& in);

} // namespace PlacementGeometry
