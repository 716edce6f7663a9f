#include "content/PreviewPdfView.h"

#include "content/PreviewPdfPages.h"
#include "ui/FocusRing.h"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr int kMargin = 12;
constexpr int kSpacing = 10;

// The page fitted inside the slot, centred.
QRectF placedIn(QSizeF page, QSize slot) {
    if (page.width() <= 0 || page.height() <= 0 || !std::isfinite(page.width()) ||
        !std::isfinite(page.height()))
        page = QSizeF(slot);
    const QSizeF fitted = page.scaled(QSizeF(slot), Qt::KeepAspectRatio);
    return QRectF(QPointF((slot.width() - fitted.width()) / 2, (slot.height() - fitted.height()) / 2),
                  fitted);
}

} // namespace

PreviewPdfView::PreviewPdfView(PreviewPdfPages* pages, QWidget* parent)
    : QAbstractScrollArea(parent), m_pages(pages), m_pageCount(pages->pageCount()),
      m_firstPage(pages->firstPage()) {
    m_pages->setParent(this);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    verticalScrollBar()->setSingleStep(40);
    connect(m_pages, &PreviewPdfPages::drawn, this,
            [this](int page, int width, QSizeF points, const QImage& image) {
                drawn(page, width, false, image, points);
            });
    connect(m_pages, &PreviewPdfPages::skipped, this,
            [this](int page, int width) { drawn(page, width, true, QImage(), QSizeF()); });
    connect(m_pages, &PreviewPdfPages::failed, this, &PreviewPdfView::failed);
}

PreviewPdfView::~PreviewPdfView() {
    // Pages still queued see an empty sight and are skipped; the helper is stopped with its object, a child.
    m_sight->last = -1;
    m_sight->width = 0;
}

QHash<int, QSize> PreviewPdfView::keptPages() const {
    QHash<int, QSize> pages;
    for (auto it = m_kept.cbegin(); it != m_kept.cend(); ++it)
        pages.insert(it.key(), it->image.size());
    return pages;
}

QSize PreviewPdfView::slotSize() const {
    return slotOfWidth(std::max(1, viewport()->width() - 2 * kMargin));
}

QSize PreviewPdfView::slotOfWidth(int width) const {
    const QSizeF first = m_firstPage;
    double proportion = first.width() > 0 && first.height() > 0 ? first.height() / first.width() : 1.0;
    if (!std::isfinite(proportion))
        proportion = 1.0;
    proportion = std::clamp(proportion, 1.0 / kSlotProportion, kSlotProportion);
    return QSize(width, std::max(1, int(std::lround(width * proportion))));
}

int PreviewPdfView::slotTop(int page) const {
    return kMargin + page * (slotSize().height() + kSpacing);
}

void PreviewPdfView::layoutPages() {
    const QSize slot = slotSize();
    // At most kPageLimit slots of at most kSlotProportion × the width: well within the scroll bar's range.
    const qint64 content =
        2LL * kMargin + qint64(m_pageCount) * slot.height() + qint64(std::max(0, m_pageCount - 1)) * kSpacing;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, int(std::min<qint64>(INT_MAX, std::max<qint64>(0, content - viewport()->height()))));
}

void PreviewPdfView::resizeEvent(QResizeEvent* event) {
    const double at = verticalScrollBar()->maximum() > 0
                          ? double(verticalScrollBar()->value()) / verticalScrollBar()->maximum()
                          : 0.0;
    QAbstractScrollArea::resizeEvent(event);
    layoutPages();
    verticalScrollBar()->setValue(int(std::lround(at * verticalScrollBar()->maximum())));
}

void PreviewPdfView::keyPressEvent(QKeyEvent* event) {
    // The scroll area moves by lines and pages; a document also goes to its first and last page.
    const bool start = event->matches(QKeySequence::MoveToStartOfDocument) || event->key() == Qt::Key_Home;
    const bool end = event->matches(QKeySequence::MoveToEndOfDocument) || event->key() == Qt::Key_End;
    if (!start && !end) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    verticalScrollBar()->triggerAction(start ? QAbstractSlider::SliderToMinimum
                                             : QAbstractSlider::SliderToMaximum);
    event->accept();
}

void PreviewPdfView::focusInEvent(QFocusEvent* event) {
    m_ringed = FocusRing::shownAfterFocusIn(event->reason(), m_ringed);
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void PreviewPdfView::focusOutEvent(QFocusEvent* event) {
    m_ringed = FocusRing::shownAfterFocusOut(event->reason(), m_ringed);
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void PreviewPdfView::scrollContentsBy(int, int) {
    viewport()->update();
}

void PreviewPdfView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize slot = slotSize();
    const int stride = slot.height() + kSpacing;
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    const int first = std::clamp((top - kMargin) / stride, 0, m_pageCount - 1);
    const int last = std::clamp((bottom - kMargin) / stride, 0, m_pageCount - 1);
    m_sight->first = first;
    m_sight->last = last;
    m_sight->width = slot.width();
    for (int page = first; page <= last; ++page) {
        const QPoint origin(kMargin, slotTop(page) - top);
        const auto kept = m_kept.constFind(page);
        if (kept == m_kept.cend()) {
            // Not drawn yet: a blank page of the first page's proportions.
            painter.fillRect(QRectF(QRectF(origin, QSizeF(slot))), Qt::white);
            requestDrawing(page, slot);
            continue;
        }
        // A page drawn for another width is shown scaled until it is drawn again.
        const double scale = double(slot.width()) / kept->width;
        const QRectF target(QPointF(origin) + kept->page.topLeft() * scale, kept->page.size() * scale);
        painter.fillRect(target, Qt::white);
        painter.drawImage(target, kept->image);
        if (kept->width != slot.width())
            requestDrawing(page, slot);
    }
    // The arrow keys scroll the pages: the ring says where they go.
    if (ringed())
        FocusRing::paint(painter, QRectF(viewport()->rect()), 8, palette().color(QPalette::Highlight));
}

void PreviewPdfView::requestDrawing(int page, QSize slot) {
    if (m_pending.value(page, -1) == slot.width())
        return;
    m_pending.insert(page, slot.width());
    // The slot in device pixels, within the pixel budget; the helper fits the page inside it.
    QSizeF pixels = QSizeF(slot) * devicePixelRatioF();
    const double area = pixels.width() * pixels.height();
    if (area > double(kPagePixels))
        pixels *= std::sqrt(double(kPagePixels) / area);
    const QSize box(std::max(1, int(pixels.width())), std::max(1, int(pixels.height())));
    // Out of sight (scrolled past, resized or closed) before its turn: not drawn.
    m_pages->request(page, box, slot.width(), [sight = m_sight, page, width = slot.width()] {
        return page >= sight->first - 1 && page <= sight->last + 1 && sight->width == width;
    });
}

void PreviewPdfView::drawn(int page, int width, bool skipped, const QImage& image, QSizeF points) {
    // A page PDFium cannot draw stays pending at this width: blank, and not asked for again.
    if (!skipped && image.isNull())
        return;
    if (m_pending.value(page, -1) == width)
        m_pending.remove(page);
    if (skipped) {
        viewport()->update(); // asked again if it is in sight
        return;
    }
    m_kept.insert(page, Kept{image, placedIn(points, slotOfWidth(width)), width});
    keepWithinBudget();
    viewport()->update();
    emit pageDrawn(page, image.size());
}

void PreviewPdfView::keepWithinBudget() {
    const int first = m_sight->first;
    const int last = m_sight->last;
    const auto area = [](const QImage& image) { return qint64(image.width()) * image.height(); };
    qint64 total = 0;
    for (const Kept& kept : std::as_const(m_kept))
        total += area(kept.image);
    while (total > kKeptPixels) {
        // The page farthest from the sight goes first; the pages in sight stay.
        int farthest = -1;
        int distance = 0;
        for (auto it = m_kept.cbegin(); it != m_kept.cend(); ++it) {
            const int away = it.key() < first ? first - it.key() : it.key() - last;
            if (away > distance) {
                distance = away;
                farthest = it.key();
            }
        }
        if (farthest < 0)
            break;
        total -= area(m_kept.take(farthest).image);
    }
}
