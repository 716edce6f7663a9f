#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QSizeF>

#include <atomic>
#include <memory>

class PreviewPdfPages;

// A PDF's pages one under another, as wide as the view. Only the pages in sight are drawn: every page gets a
// slot of the first page's proportions (a page of other proportions is fitted inside it), so the layout costs
// the same for three pages as for thousands and no page's size is asked before it comes into sight. Pages are
// drawn by the document's helper process (PreviewPdfPages), each under a pixel budget, and only the drawn pages
// near the sight are kept.
class PreviewPdfView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // More pages than this show the file's card instead (PDFium walks the page tree on every page asked).
    static constexpr int kPageLimit = 5000;
    static constexpr qint64 kPagePixels = 8'000'000;  // one drawn page
    static constexpr qint64 kKeptPixels = 24'000'000; // the drawn pages kept
    static constexpr double kSlotProportion =
        4.0; // a slot is at most this many times taller than wide, or wider than tall

    // Shows the document the helper has opened; the view takes it (a child of the view, stopped with it).
    explicit PreviewPdfView(PreviewPdfPages* pages, QWidget* parent = nullptr);
    ~PreviewPdfView() override;

    int pageCount() const { return m_pageCount; }
    // The helper drawing the pages.
    PreviewPdfPages* pages() const { return m_pages; }
    // The drawn pages kept now, and their pixel sizes.
    QHash<int, QSize> keptPages() const;

signals:
    // A page was drawn at that pixel size.
    void pageDrawn(int page, QSize pixels);
    // The helper failed (died at its memory bound, overran a page's time, ended): no more pages come.
    void failed();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // What the drawing threads read to skip pages that went out of sight before their turn.
    struct Sight {
        std::atomic<int> first{0};
        std::atomic<int> last{-1};
        std::atomic<int> width{0};
    };
    struct Kept {
        QImage image;
        QRectF page;   // the page within its slot, in the slot's own coordinates
        int width = 0; // the slot width it was drawn for
    };

    QSize slotSize() const;
    QSize slotOfWidth(int width) const;
    int slotTop(int page) const;
    void layoutPages();
    void requestDrawing(int page, QSize slot);
    void drawn(int page, int width, bool skipped, const QImage& image, QSizeF points);
    void keepWithinBudget();

    PreviewPdfPages* m_pages;
    int m_pageCount = 0;
    QSizeF m_firstPage; // in points
    std::shared_ptr<Sight> m_sight = std::make_shared<Sight>();
    QHash<int, Kept> m_kept;
    QHash<int, int> m_pending; // page → the slot width asked for
    bool m_ringed = false;     // reached by the keyboard
    bool ringed() const { return m_ringed && hasFocus(); }
};
