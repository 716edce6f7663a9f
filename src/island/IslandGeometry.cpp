/*
 * Computes window rectangles and screen choices from plain numbers, keeping no state between
 * calls, so equal inputs give equal results. The anonymous helpers supply edges, insets and
 * overlap areas to the three namespaces below. Floating placement takes two steps:
 * floatingHeader() fixes the header, the opening side and the room, and floatingFrames() then
 * needs that result along with a window size. Island placement is one call, islandFrames(), built
 * on availableSize(). noticeFrame() comes last in either mode, since it takes the already placed
 * windows as input and searches for a spot around them.
 */
#include "island/IslandGeometry.h"

#include <algorithm>
#include <cmath>

namespace {

double minX(const QRectF& r) {
    return r.x();
}
double maxX(const QRectF& r) {
    return r.x() + r.width();
}
double minY(const QRectF& r) {
    return r.y();
}
double maxY(const QRectF& r) {
    return r.y() + r.height();
}
double midX(const QRectF& r) {
    return r.x() + r.width() / 2;
}

// The size goes negative when r is narrower or lower than 2 * by, so header() and floatingFrames()
// put a floor under what they derive from it.
QRectF inset(const QRectF& r, double by) {
    return {r.x() + by, r.y() + by, r.width() - 2 * by, r.height() - 2 * by};
}

double area(const QRectF& a, const QRectF& b) {
    const double w = std::min(maxX(a), maxX(b)) - std::max(minX(a), minX(b));
    const double h = std::min(maxY(a), maxY(b)) - std::max(minY(a), minY(b));
    // Both sides must be positive: two rectangles apart in both directions have negative w and h,
    // whose product would look like an overlap. Rectangles that only touch give exactly 0, which
    // noticeFrame() relies on.
    return (w > 0 && h > 0) ? w * h : 0;
}

// offset: from the area's left or bottom edge to the frame's.
double fraction(double offset, double slack) {
    // Without slack the frame fills the area and no fraction can be derived, so the middle stands
    // in; this also keeps the division below from dividing by zero.
    if (slack <= 0)
        return 0.5;
    // The near edge is tested first and wins when both are close: slack 20 and offset 10 give 0.
    // With slack 200, offset 50 gives 0.25 and offset 190 gives 1.
    if (offset < 18)
        return 0;
    if (slack - offset < 18)
        return 1;
    return std::clamp(offset / slack, 0.0, 1.0);
}

} // namespace

namespace IslandScreenGeometry {

bool contains(const QRectF& rect, QPointF p) {
    return p.x() >= minX(rect) && p.x() < maxX(rect) && p.y() >= minY(rect) && p.y() < maxY(rect);
}

// Doubling the smaller half keeps the band centred on the screen even when the visible frame is
// not. For a screen 1920 wide whose visible frame starts at 100, the halves are 848 and 948, so
// the width is 1696. The height counts from the screen's top, not the visible frame's. Both have a
// floor of 1 for tiny screens.
QSizeF availableSize(const QRectF& screen, const QRectF& visible) {
    const double centre = midX(screen);
    const double left = centre - minX(visible) - 12;
    const double right = maxX(visible) - centre - 12;
    return {std::max(2 * std::min(left, right), 1.0), std::max(maxY(visible) - minY(screen) - 12, 1.0)};
}

// The first screen that contains the release point decides. A release in a gap between screens, or
// on the screen where the drag began, yields nothing; a start outside all screens still counts as
// a move.
std::optional<int> dragDestination(QPointF from, QPointF to, const QList<QRectF>& screens) {
    if (std::hypot(to.x() - from.x(), to.y() - from.y()) < kDragThreshold)
        return std::nullopt;
    for (int i = 0; i < screens.size(); ++i) {
        if (contains(screens[i], to))
            return contains(screens[i], from) ? std::nullopt : std::optional<int>(i);
    }
    return std::nullopt;
}

// Sweeps downward over the frames that match the screen's left edge and width to within 2. The
// list is taken by value because it is filtered and sorted here. On a screen from 0 to 1080,
// frames 0 to 30 and 31 to 1080 cover it, while a second frame starting at 33 leaves too wide a
// gap.
bool fullscreenCovered(QList<QRectF> frames, const QRectF& screen) {
    frames.removeIf([&](const QRectF& f) {
        return !(std::abs(minX(f) - minX(screen)) < 2 && std::abs(f.width() - screen.width()) < 2);
    });
    std::stable_sort(frames.begin(), frames.end(),
                     [](const QRectF& a, const QRectF& b) { return minY(a) < minY(b); });
    double covered = minY(screen);
    for (const QRectF& f : frames) {
        // A frame that ends above the covered depth adds nothing, for example one lying behind a
        // taller frame.
        if (maxY(f) < covered)
            continue;
        // The frames are sorted by top edge, so the later ones cannot close this gap either.
        if (minY(f) > covered + 2)
            break;
        covered = std::max(covered, maxY(f));
    }
    return covered >= maxY(screen) - 2;
}

QRectF headerBand(const QRectF& header, double bandHeight) {
    return {midX(header) - kCapsuleWidth / 2, minY(header), kCapsuleWidth, bandHeight};
}

// Tests the same band that headerBand() describes, but counts all four edges as inside, whereas
// contains() leaves out the right and lower ones.
bool headerHit(QPointF p, const QRectF& header, double bandHeight, bool floating) {
    if (floating)
        return contains(header, p);
    const double dy = p.y() - minY(header);
    if (dy < 0 || dy > bandHeight)
        return false;
    const double o = p.x() - midX(header);
    return o >= -kCapsuleWidth / 2 && o <= kCapsuleWidth / 2;
}

int largestOverlap(const QRectF& rect, const QList<QRectF>& screens) {
    if (screens.isEmpty())
        return -1;
    // Starting from the first screen means a rect that overlaps none of them still gets index 0,
    // not -1.
    int best = 0;
    double bestArea = area(screens[0], rect);
    for (int i = 1; i < screens.size(); ++i) {
        const double a = area(screens[i], rect);
        if (a > bestArea) {
            best = i;
            bestArea = a;
        }
    }
    return best;
}

} // namespace IslandScreenGeometry

namespace FloatingScreenGeometry {

// Vertical fractions run upward while y grows downward, hence the subtraction from the area's
// bottom. On a visible frame of 1000 x 800 at the origin, a 300 x 40 header at (0.5, 1) has slacks
// 676 and 736 and lands at x = 12 + 338 = 350, y = 788 - 40 - 736 = 12.
QRectF header(QSizeF size, const QRectF& visible, QPointF position) {
    const QRectF area = inset(visible, 12);
    const double width = std::min(size.width(), std::max(area.width(), 1.0));
    const double height = std::min(size.height(), std::max(area.height(), 1.0));
    // std::clamp passes NaN through, so non-finite fractions are replaced first: centred across,
    // and at the bottom.
    const double fx = std::isfinite(position.x()) ? std::clamp(position.x(), 0.0, 1.0) : 0.5;
    const double fy = std::isfinite(position.y()) ? std::clamp(position.y(), 0.0, 1.0) : 0.0;
    const double slackX = std::max(area.width() - width, 0.0);
    const double slackY = std::max(area.height() - height, 0.0);
    return {minX(area) + slackX * fx, maxY(area) - height - slackY * fy, width, height};
}

QPointF position(const QRectF& frame, const QRectF& visible) {
    const QRectF area = inset(visible, 12);
    // The vertical offset is measured up from the area's bottom, to match header().
    return {fraction(minX(frame) - minX(area), area.width() - frame.width()),
            fraction(maxY(area) - maxY(frame), area.height() - frame.height())};
}

} // namespace FloatingScreenGeometry

namespace PlacementGeometry {

ScreenChoice chooseScreen(const QString& stored, const QList<ScreenInfo>& screens) {
    ScreenChoice choice;
    if (screens.isEmpty())
        return choice;
    choice.index = 0;
    if (stored.isEmpty())
        return choice;
    for (int i = 0; i < screens.size(); ++i) {
        if (screens[i].displayID == stored || screens[i].screenNumber == stored) {
            choice.index = i;
            break;
        }
    }
    const ScreenInfo& chosen = screens[choice.index];
    // A stored text that matched nothing leaves the first screen chosen, but it cannot equal that
    // screen's number, or the loop would have found it; so the fallback does not migrate.
    if (stored == chosen.screenNumber && stored != chosen.displayID)
        choice.migrated = chosen.displayID;
    return choice;
}

double topBandHeight(double topPanelHeight) {
    return topPanelHeight > 0 ? std::min(topPanelHeight, 24.0) : 24.0;
}

IslandFrames islandFrames(const IslandInputs& in) {
    const QSizeF room = IslandScreenGeometry::availableSize(in.frame, in.visible);
    const double w = std::min(room.width(), in.windowSize.width());
    const double h = std::min(room.height(), in.windowSize.height());
    const double cx = midX(in.frame);
    // Centres the canvas on the screen, then pulls it in from the right, then from the left; the
    // left limit is applied last and wins if both cannot hold.
    const double x = std::max(minX(in.visible) + 12, std::min(cx - w / 2, maxX(in.visible) - w - 12));
    const double y = minY(in.frame);
    // The crop starts 12 below the band and may reach the canvas's bottom at most: with h = 500
    // and a band of 24, content 300 high gives 300, and content 900 high gives 464.
    const double c =
        std::min(std::max(h - in.topBandHeight - 12, 1.0), std::max(in.contentHeight + in.topicOffset, 1.0));
    IslandFrames frames;
    frames.canvas = QRectF(x, y, w, h);
    frames.crop = QRectF((w - in.bodyWidth) / 2, in.topBandHeight + 12, in.bodyWidth, c);
    frames.header = QRectF(x, y, w, in.topBandHeight);
    return frames;
}

double FloatingHeader::viewport() const {
    // The 24 is 12 between header and canvas plus 12 between canvas and the visible frame's edge.
    return std::max(room - 24, 1.0);
}

FloatingHeader floatingHeader(const QRectF& visible, QSizeF headerSize, QPointF position) {
    FloatingHeader result;
    result.header = FloatingScreenGeometry::header(headerSize, visible, position);
    const double below = maxY(visible) - maxY(result.header);
    const double above = minY(result.header) - minY(visible);
    // Equal room on both sides opens downward.
    result.upward = above > below;
    result.room = result.upward ? above : below;
    return result;
}

FloatingFrames floatingFrames(const FloatingInputs& in) {
    const QRectF area = inset(in.visible, 12);
    const QRectF& hd = in.header.header;
    const double wc = std::min(std::max(area.width(), 1.0), in.windowSize.width());
    const double hc = std::min(in.header.viewport(), in.windowSize.height());
    // The body sits at the canvas's right, with any extra width to its left, so it is the body
    // that gets centred on the header. With the header's middle at 500, a body of 400 and a canvas
    // of 617, x is 500 - 200 - 217 = 83, and the body spans 300 to 700.
    const double x =
        std::min(std::max(minX(area), midX(hd) - in.bodyWidth / 2 - std::max(wc - in.bodyWidth, 0.0)),
                 maxX(area) - wc);
    const double y = in.header.upward ? minY(hd) - 12 - hc : maxY(hd) + 12;
    const double c = std::min(std::max(in.contentHeight + in.topicOffset, 1.0), hc);
    return {QRectF(x, y, wc, hc), QRectF(in.sideRailWidth, 0, in.bodyWidth, c)};
}

QRectF railFrame(const QRectF& panel, double topicHeight) {
    // Under one pixel high it keeps a pixel, which reaches above the panel's top.
    const double height = std::max(topicHeight, 1.0);
    return {minX(panel) - 12 - 205, minY(panel) + topicHeight - height, 205, height};
}

// Builds a list of candidate places in order of preference, adds places around each occupied
// window, then takes the first that fits the room and covers nothing.
QRectF noticeFrame(const NoticeInputs& in) {
    const double width = std::min(in.visible.width() - 24, 340.0);
    const double height = 68;
    // The notice keeps 12 from the visible frame's sides; in island mode it may hang closer under the capsule.
    const QRectF room = in.floating ? inset(in.visible, 12)
                                    : QRectF(minX(in.visible) + 12, minY(in.visible), in.visible.width() - 24,
                                             in.visible.height());
    // The width never exceeds the room's, so both limits can hold; on a visible frame 300 wide,
    // notice and room are both 276 and x is pinned to the room's left.
    auto clampX = [&](double x) { return std::min(std::max(x, minX(room)), maxX(room) - width); };
    // The places to try, the preferred first.
    QList<QRectF> places;
    if (!in.floating) {
        const double x = clampX(midX(in.panel) - width / 2);
        if (in.expanded) {
            const double top = minY(in.panel);
            places << QRectF(maxX(in.panel) + 12, top, width, height)
                   << QRectF(minX(in.panel) - in.railWidth - 12 - width, top, width, height)
                   << QRectF(x, maxY(in.panel) + 12, width, height);
        }
        places << QRectF(x, maxY(in.header) + 8, width, height);
    } else {
        const double x = clampX(midX(in.anchor) - width / 2);
        const QRectF above(x, minY(in.anchor) - 12 - height, width, height);
        // Near the bottom the place is pushed up to stay inside the room and may then cover the
        // anchor; the search below weighs that.
        const QRectF below(x, std::min(maxY(in.anchor) + 12, maxY(room) - height), width, height);
        // 80 is the notice's height of 68 plus the gap of 12. The other side is kept as the second
        // choice.
        places << (minY(room) <= minY(in.anchor) - 80 ? above : below);
        places << (places.first() == above ? below : above);
    }
    // Beside the island's other windows: to the right and the left of each, level with its top, and below it.
    QList<QRectF> taken = in.others;
    if (in.expanded)
        taken.prepend(in.panel);
    for (const QRectF& window : taken)
        places << QRectF(maxX(window) + 12, minY(window), width, height)
               << QRectF(minX(window) - 12 - width, minY(window), width, height)
               << QRectF(clampX(midX(window) - width / 2), maxY(window) + 12, width, height);

    // The first place inside the room that covers none of the windows; when every place covers one, the one
    // that covers the least; when none fits the room (a tiny screen), below the capsule or the mode's first.
    const QRectF fallback = in.floating ? places.first() : places.at(in.expanded ? 3 : 0);
    std::optional<QRectF> best;
    double least = 0;
    for (const QRectF& place : places) {
        // Half a pixel of tolerance keeps fractional coordinates from ruling out a place that lies
        // on the room's edge.
        const bool inside = minX(place) >= minX(room) - 0.5 && maxX(place) <= maxX(room) + 0.5 &&
                            minY(place) >= minY(room) - 0.5 && maxY(place) <= maxY(room) + 0.5;
        if (!inside)
            continue;
        double covered = 0;
        for (const QRectF& window : taken)
            covered += area(place, window);
        if (covered == 0)
            return place;
        // The strict comparison keeps the earlier, preferred place when two cover equally much.
        if (!best || covered < least) {
            best = place;
            least = covered;
        }
    }
    return best.value_or(fallback);
}

} // namespace PlacementGeometry
