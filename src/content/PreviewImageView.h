#pragma once

#include <QImage>
#include <QScrollArea>

// The previewed image in a scroll area: at zoom 1 it fits the area keeping its aspect ratio; at a larger zoom
// it is drawn that many times the area's size and scrolls both ways.
class PreviewImageView : public QScrollArea {
    Q_OBJECT
public:
    explicit PreviewImageView(QImage image, QWidget* parent = nullptr);

    void setZoom(qreal zoom);
    qreal zoom() const { return m_zoom; }
    // Where the image is drawn inside the scrolled canvas.
    QRectF imageRect() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void resizeCanvas();

    QImage m_image;
    qreal m_zoom = 1;
};
