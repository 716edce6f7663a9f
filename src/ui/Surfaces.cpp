#include "ui/Surfaces.h"

#include "ui/MarluneTypography.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <initializer_list>

QFont MarluneTypography::font(qreal regular, qreal larger, QFont::Weight weight) const {
    return marluneFont(size(regular, larger), weight);
}

QFont marluneFont(qreal pixelSize, QFont::Weight weight) {
    // Chinese is drawn from one regular face (platform/FontFaces), which Qt emboldens only from Bold up: asked
    // for DemiBold, Chinese text stays Regular. The usual Latin families have no semibold face either and resolve
    // DemiBold to their Bold.
    if (weight == QFont::DemiBold)
        weight = QFont::Bold;
    QFont font;
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setWeight(weight);
    return font;
}

namespace {

QColor grey(qreal white, qreal opacity) {
    QColor color = QColor::fromRgbF(float(white), float(white), float(white));
    color.setAlphaF(float(opacity));
    return color;
}

// Fills the widget's rounded shape in the colours, one over the other, where dirty asks for it: a dirty part
// off the corners as a plain rectangle.
void fillRounded(QWidget* widget, qreal radius, const QRect& dirty, std::initializer_list<QColor> colors) {
    QPainter painter(widget);
    const QRectF shape(widget->rect());
    if (MarluneReadingSurface::plainPart(shape, radius, dirty)) {
        for (const QColor& color : colors)
            painter.fillRect(dirty, color);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(shape, radius, radius);
    for (const QColor& color : colors)
        painter.fillPath(path, color);
}

} // namespace

MarluneReadingSurface::MarluneReadingSurface(qreal cornerRadius, bool opaque, QWidget* parent)
    : QWidget(parent), m_cornerRadius(cornerRadius), m_opaque(opaque) {
}

QColor MarluneReadingSurface::fill(ColorScheme scheme, bool opaque) {
    if (scheme == ColorScheme::Dark)
        return opaque ? grey(24.0 / 255.0, 1.0) : grey(0.12, 0.91);
    return opaque ? grey(1.0, 1.0) : grey(0.98, 0.91);
}

bool MarluneReadingSurface::plainPart(const QRectF& shape, qreal radius, const QRect& area, qreal edge) {
    const QRectF wide = shape.adjusted(radius, edge, -radius, -edge);
    const QRectF tall = shape.adjusted(edge, radius, -edge, -radius);
    return wide.contains(QRectF(area)) || tall.contains(QRectF(area));
}

void MarluneReadingSurface::paintEvent(QPaintEvent* event) {
    fillRounded(this, m_cornerRadius, event->rect(), {fill(colorSchemeOf(this), m_opaque)});
}

PassiveGlassSurface::PassiveGlassSurface(qreal cornerRadius, QWidget* parent)
    : QWidget(parent), m_cornerRadius(cornerRadius) {
}

QColor PassiveGlassSurface::tint(ColorScheme scheme) {
    QColor color = scheme == ColorScheme::Dark ? QColor(Qt::black) : QColor(Qt::white);
    color.setAlphaF(scheme == ColorScheme::Dark ? 0.18f : 0.35f);
    return color;
}

QColor PassiveGlassSurface::material(const QPalette& palette) {
    QColor color = palette.color(QPalette::Window);
    color.setAlpha(255);
    return color;
}

void PassiveGlassSurface::paintEvent(QPaintEvent* event) {
    fillRounded(this, m_cornerRadius, event->rect(), {material(palette()), tint(colorSchemeOf(this))});
}
