#include "content/ResultPreviewPlacement.h"

#include <algorithm>

namespace ResultPreviewPlacement {

namespace {

constexpr double kGap = 12;
constexpr double kBelowGap = 10;
constexpr double kItemWidth = 480;
constexpr double kExpandedItemWidth = 760;
constexpr double kHeight = 440;
constexpr double kExpandedHeight = 700;
constexpr double kBothWidth = 712;
constexpr double kExpandedBothWidth = 992;

// The list alone or an item alone.
QRectF single(const QRectF& a, const QRectF& b, bool expanded, double contentWidth, bool artifactList,
              double topInset, double contentHeight) {
    const double left = a.center().x() - contentWidth / 2;
    const double right = a.center().x() + contentWidth / 2;
    const double largest = artifactList ? kListWidth : expanded ? kExpandedItemWidth : kItemWidth;
    double room = b.right() - right - kGap;
    if (room <= 0)
        room = b.width();
    const double width = std::min(room, largest);
    const double height = std::min(b.height(), expanded ? kExpandedHeight : kHeight);
    const double top = std::max(a.top() + topInset, b.top());
    double x = 0;
    double y = 0;
    if (b.right() >= right + kGap + width) {
        x = right + kGap;
        y = top;
    } else {
        x = std::max(b.left(), std::min(left, b.right() - width));
        const double reference = contentHeight > 0 ? top + contentHeight : a.bottom();
        y = std::min(b.bottom() - height, reference + kBelowGap);
    }
    y = std::min(y, b.bottom() - height);
    return QRectF(x, y, width, height);
}

} // namespace

QSizeF preferredSize(bool showsArtifactList, bool hasArtifacts, bool expanded, double artifactHeight) {
    if (showsArtifactList)
        return QSizeF(kListWidth, artifactHeight);
    const double height = expanded ? kExpandedHeight : kHeight;
    if (!hasArtifacts)
        return QSizeF(expanded ? kExpandedItemWidth : kItemWidth, height);
    return QSizeF(expanded ? kExpandedBothWidth : kBothWidth, height);
}

QRectF frame(const QRectF& a, const QRectF& b, bool expanded, double contentWidth, bool artifactList,
             bool keepsArtifactList, double topInset, double contentHeight) {
    if (!keepsArtifactList)
        return single(a, b, expanded, contentWidth, artifactList, topInset, contentHeight);
    const QRectF base = single(a, b, false, contentWidth, true, topInset, contentHeight);
    const double room = b.right() - base.left();
    const bool wide = room >= kSideBySideWidth;
    const double width = std::min(wide ? (expanded ? kExpandedBothWidth : kBothWidth) : kItemWidth, room);
    const double cap = expanded ? kExpandedHeight : wide ? kHeight : kExpandedHeight;
    const double height = std::min(b.bottom() - base.top(), cap);
    return QRectF(base.left(), base.top(), width, height);
}

QRectF floating(const QRectF& c, const std::optional<QRectF>& topic, const QRectF& b, QSizeF preferred) {
    const QRectF u = topic ? c.united(*topic) : c;
    const double rightRoom = b.right() - u.right() - kGap;
    const double leftRoom = u.left() - b.left() - kGap;
    const double best = std::max(rightRoom, leftRoom);
    // Top-aligned with the panel, kept inside the bounds.
    auto alignedY = [&](double height) { return std::max(std::min(b.bottom() - height, c.top()), b.top()); };
    if (best >= std::min(preferred.width(), 240.0)) {
        const double width = std::min(best, preferred.width());
        const double height = std::min(b.height(), preferred.height());
        const double x = rightRoom >= leftRoom ? u.right() + kGap : u.left() - kGap - width;
        return QRectF(x, alignedY(height), width, height);
    }
    if (topic) {
        const QRectF& r = *topic;
        double height = std::min(std::max(b.bottom() - r.bottom() - kGap, 1.0), preferred.height());
        const double width = std::min(r.width(), preferred.width());
        // A rail within 13 of the bounds' bottom would put the panel below them: it stays inside.
        const double bottom = std::min(r.bottom() + kGap + height, b.bottom());
        height = std::min(height, bottom - b.top());
        return QRectF(r.left(), bottom - height, width, height);
    }
    const double width = std::min(b.width(), preferred.width());
    const double height = std::min(b.height(), preferred.height());
    return QRectF(b.center().x() - width / 2, alignedY(height), width, height);
}

Placement place(const Inputs& in) {
    const bool keeps = in.hasArtifacts && in.hasResource;
    const bool listAlone = !in.hasResource && in.hasArtifacts;
    QRectF rect = frame(in.anchor, in.bounds, in.expanded, in.contentWidth, listAlone, keeps, in.topInset,
                        in.contentHeight);
    if (in.contentFrame)
        rect = floating(*in.contentFrame, in.topicFrame, in.bounds,
                        preferredSize(listAlone, in.hasArtifacts, in.expanded, in.artifactHeight));
    Placement placement;
    placement.stacked = keeps && rect.width() < kSideBySideWidth;
    if (listAlone) {
        const double height = std::min(rect.height(), in.artifactHeight);
        rect = QRectF(rect.left(), rect.top(), rect.width(), height);
    }
    placement.frame = rect;
    return placement;
}

} // namespace ResultPreviewPlacement
