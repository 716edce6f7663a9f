/*
 * Shows an image in a scroll area whose inner canvas is resized to make the zoom. A new zoom or a
 * resize of the area leads to resizeCanvas(), and the canvas then fits the image into whatever
 * size it was given. The canvas knows nothing of the zoom.
 */
#include "content/PreviewImageView.h"

#include <QPainter>

namespace {

// Paints the image fitted into its own rectangle; what the scroll area moves.
class ImageCanvas : public QWidget {
public:
    ImageCanvas(const QImage& image, QWidget* parent) : QWidget(parent), m_image(image) {
        setAttribute(Qt::WA_TranslucentBackground);
    }

    QRectF imageRect() const {
        if (m_image.isNull() || width() <= 0 || height() <= 0)
            return {};
        // An 800 × 400 image on a 400 × 400 canvas is fitted to 400 × 200 and centred at (0, 100).
        const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        return {(width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                fitted.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(imageRect(), m_image);
    }

private:
    // A reference to the view's own m_image, which must outlive any painting here.
    const QImage& m_image;
};

} // namespace

PreviewImageView::PreviewImageView(QImage image, QWidget* parent)
    : QScrollArea(parent), m_image(std::move(image)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Resizing by the scroll area would override the size resizeCanvas() sets.
    setWidgetResizable(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setWidget(new ImageCanvas(m_image, this));
    widget()->setAutoFillBackground(false);
}

void PreviewImageView::setZoom(qreal zoom) {
    if (qFuzzyCompare(zoom, m_zoom))
        return;
    m_zoom = zoom;
    resizeCanvas();
}

QRectF PreviewImageView::imageRect() const {
    // The cast relies on the constructor's canvas never being replaced through setWidget().
    return static_cast<const ImageCanvas*>(widget())->imageRect();
}

void PreviewImageView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    resizeCanvas();
}

void PreviewImageView::resizeCanvas() {
    // Sized by the area itself, not its viewport: scroll bars appearing above zoom 1 must not shrink the canvas.
    const QSize area = size();
    // At zoom 1.5 an area of 600 × 400 gives a canvas of 900 × 600.
    widget()->resize(qRound(area.width() * m_zoom), qRound(area.height() * m_zoom));
}
