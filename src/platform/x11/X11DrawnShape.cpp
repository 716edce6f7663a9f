#include "platform/x11/X11DrawnShape.h"

#include "platform/x11/X11CompositorWatch.h"
#include "platform/x11/X11Support.h"

#include <QBackingStore>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <utility>
#include <vector>

namespace {

// A pixel counts as drawn from half coverage on: below it the pixel's colour over black is darker than the
// desktop it would cover.
constexpr uint kDrawnAlpha = 128;

using Runs = std::vector<std::pair<int, int>>; // [start, end) of drawn pixels in a row

// The runs of row y between left and right (exclusive).
Runs rowRuns(const QImage& image, int y, int left, int right) {
    Runs runs;
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    const int width = right;
    int x = left;
    while (x < width) {
        while (x < width && uint(qAlpha(row[x])) < kDrawnAlpha)
            ++x;
        const int start = x;
        while (x < width && uint(qAlpha(row[x])) >= kDrawnAlpha)
            ++x;
        if (x > start)
            runs.emplace_back(start, x);
    }
    return runs;
}

// A child that paints all of its rectangle over, as Qt counts one: the window gets no paint event below it.
bool paintsWhole(const QWidget* widget) {
    if (widget->testAttribute(Qt::WA_OpaquePaintEvent) || widget->testAttribute(Qt::WA_PaintOnScreen))
        return true;
    if (!widget->autoFillBackground())
        return false;
    const QBrush& brush = widget->palette().brush(widget->backgroundRole());
    return brush.style() != Qt::NoBrush && brush.isOpaque();
}

} // namespace

X11DrawnShape::X11DrawnShape(QWidget* window, X11CompositorWatch& compositor)
    : QObject(window), m_window(window), m_compositor(compositor) {
    setObjectName(QStringLiteral("drawn-shape"));
    watchWidgets(window);
    watchHandle();
    connect(&compositor, &X11CompositorWatch::changed, this, [this] {
        apply();
        // The server forgot what the window showed when it was redirected to or from the compositor.
        m_window->update();
    });
}

X11DrawnShape* X11DrawnShape::of(const QWidget* window) {
    return window
               ? window->findChild<X11DrawnShape*>(QStringLiteral("drawn-shape"), Qt::FindDirectChildrenOnly)
               : nullptr;
}

void X11DrawnShape::setLimit(const std::optional<QRegion>& limit) {
    if (m_limit == limit)
        return;
    m_limit = limit;
    apply();
}

QRegion X11DrawnShape::drawnRegion(const QImage& source, const std::optional<QRect>& area) {
    if (source.isNull())
        return {};
    const QRect bounds = area ? (*area & source.rect()) : source.rect();
    if (bounds.isEmpty())
        return {};
    // The backing store's own format needs no copy.
    const QImage image =
        source.format() == QImage::Format_ARGB32_Premultiplied || source.format() == QImage::Format_ARGB32
            ? source
            : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Bands of rows with the same runs, y-x banded as the region and the X server keep them.
    std::vector<QRect> rects;
    Runs band;
    int bandTop = bounds.top();
    auto close = [&](int bottom) {
        for (const auto& [start, end] : band)
            rects.emplace_back(start, bandTop, end - start, bottom - bandTop);
    };
    for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
        Runs runs = rowRuns(image, y, bounds.left(), bounds.right() + 1);
        if (y > bounds.top() && runs == band)
            continue;
        close(y);
        band = std::move(runs);
        bandTop = y;
    }
    close(bounds.bottom() + 1);
    QRegion region;
    region.setRects(rects.data(), int(rects.size()));
    return region;
}

bool X11DrawnShape::eventFilter(QObject* watched, QEvent* event) {
    if (watched->isWidgetType()) {
        switch (event->type()) {
        case QEvent::ChildAdded:
            if (QObject* child = static_cast<QChildEvent*>(event)->child(); child->isWidgetType())
                watchWidgets(static_cast<QWidget*>(child));
            m_opaque.reset();
            break;
        case QEvent::ChildRemoved:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::PaletteChange:
            // The window's own moves, palette and showing change nothing its children cover.
            if (watched != m_window)
                m_opaque.reset();
            break;
        default:
            break;
        }
    } else if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved) {
        // A native child comes or goes as a window under the window's handle (or under a native child's).
        m_natives.reset();
        return false;
    }
    // A native child's own windows are watched for the above alone: its repaints are its own.
    if (watched != m_window && watched != m_handle)
        return false;
    switch (event->type()) {
    case QEvent::Show:
        // Sent before the window maps: it maps already cut.
        if (watched == m_window) {
            watchHandle();
            applyRendering();
        }
        break;
    case QEvent::Paint:
        // The window's own paint event covers what a repaint cleared but what its opaque children paint over.
        if (watched == m_window)
            m_repainted |= static_cast<QPaintEvent*>(event)->region();
        break;
    case QEvent::WinIdChange:
        forgetDrawn();
        m_natives.reset();
        schedule();
        break;
    case QEvent::UpdateRequest: // the widgets repaint the backing store, then it goes to the server
    case QEvent::Expose:
        // What is dirty is painted while this event is handled, before the queued cut runs.
        m_synced = true;
        schedule();
        break;
    default:
        break;
    }
    return false;
}

void X11DrawnShape::watchHandle() {
    QWindow* handle = m_window->windowHandle();
    if (handle == m_handle)
        return;
    if (m_handle)
        m_handle->removeEventFilter(this);
    m_handle = handle;
    if (handle)
        handle->installEventFilter(this);
    m_natives.reset();
}

void X11DrawnShape::watchWidgets(QWidget* widget) {
    // Installing a filter again moves it to the front, nothing more.
    widget->installEventFilter(this);
    for (QWidget* below : widget->findChildren<QWidget*>())
        below->installEventFilter(this);
}

void X11DrawnShape::schedule() {
    // With a compositor only a cut made before it started, or a limit, needs sending.
    if (m_compositor.composited() && !m_limit && !m_sent)
        return;
    m_apply.request();
}

void X11DrawnShape::apply() {
    if (!m_window->isVisible() || !m_window->internalWinId())
        return;
    if (m_compositor.composited()) {
        // Nothing is read meanwhile: once the compositor goes the whole picture is read again.
        forgetDrawn();
        use(std::nullopt);
        return;
    }
    QBackingStore* store = m_window->backingStore();
    // A store not sized yet has no picture (and no paint device to ask about).
    if (!store || store->size().isEmpty())
        return;
    QPaintDevice* device = store->paintDevice();
    // Only a picture of the window at its present size tells what it draws.
    if (!device || device->devType() != QInternal::Image)
        return;
    const QImage& image = *static_cast<const QImage*>(device);
    if (image.size() != deviceSize() || !image.hasAlphaChannel())
        return;
    const QRegion opaque = opaqueChildren();
    const QRegion repainted = std::exchange(m_repainted, QRegion()) | m_unpainted;
    if (!m_drawn || m_drawnSize != image.size() || opaque != m_drawnOpaque) {
        // A new size or opaque children come, gone or moved (what they cover draws no paint event here).
        ++m_fullReads;
        m_drawn = drawnRegion(image);
        ++m_drawnVersion;
        // A child shown may not have painted yet when this runs: what it covers is read again by each cut
        // until one that follows a repaint, as a cut queued before that repaint may run first.
        m_unpainted = opaque.xored(m_drawnOpaque);
        m_synced = false;
    } else if (!repainted.isEmpty()) {
        // Only the repainted pixels can have changed: they alone are read again.
        const qreal ratio = m_window->devicePixelRatioF();
        // A fractional scale may touch one device pixel more on each side.
        const int margin = ratio == std::floor(ratio) ? 0 : 1;
        QRegion device;
        for (const QRect& r : repainted)
            device |= QRect(
                QPoint(int(std::floor(r.x() * ratio)) - margin, int(std::floor(r.y() * ratio)) - margin),
                QPoint(int(std::ceil((r.x() + r.width()) * ratio)) - 1 + margin,
                       int(std::ceil((r.y() + r.height()) * ratio)) - 1 + margin));
        device &= image.rect();
        QRegion now;
        for (const QRect& r : device)
            now |= drawnRegion(image, r);
        // A caret's blink draws the same pixels over: the cut stays as it is.
        if (now != (*m_drawn & device)) {
            m_drawn = (*m_drawn - device) | now;
            ++m_drawnVersion;
        }
        if (m_synced)
            m_unpainted = QRegion();
    }
    m_drawnSize = image.size();
    m_drawnOpaque = opaque;
    const QRegion native = nativeChildren();
    const quintptr window = m_window->internalWinId();
    if (m_usedVersion == m_drawnVersion && m_usedNative == native && m_usedLimit == m_limit &&
        m_sentTo == window)
        return;
    m_usedVersion = m_drawnVersion;
    m_usedNative = native;
    m_usedLimit = m_limit;
    use(*m_drawn | native);
}

void X11DrawnShape::shift(int dy) {
    if (!m_sent || dy == 0)
        return;
    // The drawing read is the old size's: the next cut reads the whole picture.
    forgetDrawn();
    send(m_sent->translated(0, dy));
}

void X11DrawnShape::forgetDrawn() {
    m_drawn.reset();
    ++m_drawnVersion;
    m_repainted = QRegion();
    m_unpainted = QRegion();
}

QRegion X11DrawnShape::opaqueChildren() {
    if (!m_opaque) {
        ++m_opaqueSearches;
        m_opaque = opaqueChildren(m_window);
    }
    return *m_opaque;
}

QRegion X11DrawnShape::opaqueChildren(const QWidget* parent) const {
    // A child that paints over all of itself counts whole, another by its own such children; a mask cuts both.
    QRegion region;
    for (const QObject* object : parent->children()) {
        if (!object->isWidgetType())
            continue;
        const auto* child = static_cast<const QWidget*>(object);
        if (child->isWindow() || !child->isVisible())
            continue;
        QRegion covered = paintsWhole(child) ? QRegion(child->rect()) : opaqueChildren(child);
        if (!child->mask().isEmpty())
            covered &= child->mask();
        if (!covered.isEmpty())
            region |= covered.translated(child->pos());
    }
    return region & parent->rect();
}

void X11DrawnShape::applyRendering() {
    if (m_compositor.composited() || !m_window->internalWinId()) {
        apply();
        return;
    }
    const qreal ratio = m_window->devicePixelRatioF();
    QImage image(deviceSize(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return;
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    m_window->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // The backing store is read whole once it holds a picture of the window as it maps.
    forgetDrawn();
    const QRegion drawn = drawnRegion(image) | nativeChildren();
    // A window cut to nothing would never be exposed, and so never painted: it maps whole and is cut after
    // its first repaint.
    use(drawn.isEmpty() ? std::nullopt : std::optional<QRegion>(drawn));
}

void X11DrawnShape::use(const std::optional<QRegion>& drawn) {
    std::optional<QRegion> bounding = drawn;
    if (m_limit)
        bounding = bounding ? (*bounding & *m_limit) : *m_limit;
    send(bounding);
}

void X11DrawnShape::findNativeChildren() {
    ++m_nativeSearches;
    m_natives.emplace();
    for (QWidget* child : m_window->findChildren<QWidget*>()) {
        if (!child->internalWinId() || child->isWindow())
            continue;
        m_natives->append(child);
        // Its own native children come and go under its window.
        if (QWindow* handle = child->windowHandle())
            handle->installEventFilter(this);
    }
}

QRegion X11DrawnShape::nativeChildren() {
    // Native child windows (a video, a web page) draw on their own, not into the backing store. They are
    // searched for among all the window's widgets only when one came or went, not at each repaint.
    if (!m_natives)
        findNativeChildren();
    QRegion region;
    const qreal ratio = m_window->devicePixelRatioF();
    for (const QPointer<QWidget>& child : std::as_const(*m_natives)) {
        if (!child || !child->internalWinId() || child->isWindow() || !child->isVisibleTo(m_window))
            continue;
        const QRect r(child->mapTo(m_window, QPoint(0, 0)), child->size());
        region |= QRect(QPoint(int(std::floor(r.x() * ratio)), int(std::floor(r.y() * ratio))),
                        QPoint(int(std::ceil((r.x() + r.width()) * ratio)) - 1,
                               int(std::ceil((r.y() + r.height()) * ratio)) - 1));
    }
    return region;
}

QSize X11DrawnShape::deviceSize() const {
    const qreal ratio = m_window->devicePixelRatioF();
    return {int(std::lround(m_window->width() * ratio)), int(std::lround(m_window->height() * ratio))};
}

void X11DrawnShape::send(const std::optional<QRegion>& region) {
    const quintptr window = m_window->internalWinId();
    if (!window || (m_sentTo == window && m_sent == region))
        return;
    std::optional<std::vector<QRect>> rects;
    if (region)
        rects.emplace(region->begin(), region->end());
    x11::setBoundingRegion(xcb_window_t(window), rects);
    m_sent = region;
    m_sentTo = window;
}
