#include "ui/Surfaces.h"

#include "ui/MarluneTypography.h"

#include <QPainter>
#include <QPainterPath>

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

void fillRounded(QWidget* widget, qreal radius, const QColor& color) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(widget->rect()), radius, radius);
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

void MarluneReadingSurface::paintEvent(QPaintEvent*) {
    fillRounded(this, m_cornerRadius, fill(colorSchemeOf(this), m_opaque));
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

void PassiveGlassSurface::paintEvent(QPaintEvent*) {
    const ColorScheme scheme = colorSchemeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    painter.fillPath(path, material(palette()));
    painter.fillPath(path, tint(scheme));
}
