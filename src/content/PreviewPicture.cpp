/*
 * Draws one image centred and never enlarged; the minimum size, the height for a width and the
 * painted rectangle all follow from the size hint.
 */
#include "content/PreviewPicture.h"

#include <QPainter>

PreviewPicture::PreviewPicture(QImage image, int side, QWidget* parent)
    : QWidget(parent), m_image(std::move(image)), m_side(side) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize PreviewPicture::sizeHint() const {
    if (m_image.isNull())
        return QSize(0, 0);
    const QSize own = m_image.deviceIndependentSize().toSize();
    // With side 200, an image of 4000 by 1000 gives 200 by 50; one of 20 by 10 scales to 200 by
    // 100 and is cut back to 20 by 10.
    return own.scaled(QSize(m_side, m_side), Qt::KeepAspectRatio).boundedTo(own.expandedTo(QSize(1, 1)));
}

QSize PreviewPicture::minimumSizeHint() const {
    return QSize(16, 16).boundedTo(sizeHint());
}

int PreviewPicture::heightForWidth(int width) const {
    const QSize hint = sizeHint();
    // A very thin image can round to a side of 0 (10 by 4000 with side 200 gives 0 by 200), and
    // the width divides below.
    if (hint.isEmpty())
        return 0;
    return std::min(hint.height(), int(qint64(width) * hint.height() / hint.width()));
}

void PreviewPicture::paintEvent(QPaintEvent*) {
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF fitted = QSizeF(sizeHint()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    QRectF target(QPointF(), fitted.boundedTo(QSizeF(sizeHint())));
    target.moveCenter(QRectF(rect()).center());
    painter.drawImage(target, m_image);
}
