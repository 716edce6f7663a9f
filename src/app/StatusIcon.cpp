/*
 * Picks the status icon's colours and draws the icon at several sizes. Each size starts as a mark
 * of which only the alpha counts; grown() widens that shape into a halo, both are tinted, and the
 * mark is laid over the halo. Drawing every size from the source keeps the halo's width in whole
 * pixels instead of scaling it with a finished picture.
 */
#include "app/StatusIcon.h"

#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

#include <algorithm>

QColor statusIconColor(ColorScheme desktop) {
    const QPalette palette =
        desktop == ColorScheme::Dark ? MarluneAppearance::darkPalette() : MarluneAppearance::lightPalette();
    return palette.color(QPalette::WindowText);
}

QColor statusIconHalo(const QColor& color) {
    // Lightness runs from 0 to 255: a mark at 128 gets the dark halo, one at 127 the light one.
    return color.lightness() > 127 ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xfa, 0xfa, 0xfa);
}

QColor statusIconForeground(const std::optional<QColor>& tray, ColorScheme panel) {
    // A colour that is present but invalid counts as none. Going through rgb() drops the alpha, so
    // a translucent tray colour still gives an opaque mark.
    return tray && tray->isValid() ? QColor(tray->rgb()) : statusIconColor(panel);
}

namespace {

// The mark's coverage (alpha only) at side × side.
QImage statusMark(QSvgRenderer& renderer, int side) {
    QImage mark(side, side, QImage::Format_ARGB32_Premultiplied);
    mark.fill(Qt::transparent);
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    if (renderer.isValid()) {
        renderer.render(&painter, QRectF(0, 0, side, side));
    } else {
        // Without the image the item still shows something recognisable.
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font = painter.font();
        // The text scales with the icon: side 16 gives 192 / 23 = 8 pixels, side 23 gives 12 and
        // side 64 gives 33. The floor of 6 keeps the size valid for very small sides.
        font.setPixelSize(std::max(side * 12 / 23, 6));
        font.setBold(true);
        painter.setFont(font);
        // Any opaque colour would do here, since the tint later replaces it and keeps the alpha.
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, QStringLiteral(">_"));
    }
    return mark;
}

// The mark's coverage grown by radius pixels (the largest coverage within a disc): the halo's shape.
QImage grown(const QImage& mark, int radius) {
    const int side = mark.width();
    // The result goes to a second image: written into the mark itself, pixels already grown would
    // be read again and the shape would keep spreading.
    QImage halo(side, side, QImage::Format_ARGB32_Premultiplied);
    halo.fill(Qt::transparent);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            int alpha = 0;
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx) {
                    const int sx = x + dx;
                    const int sy = y + dy;
                    // The added radius rounds the disc outwards. At radius 1 the limit is 2, so
                    // the diagonal neighbours count; at radius 2 it is 6, so (2, 1) counts and the
                    // corner (2, 2), at 8, does not. Pixels outside the image are skipped before
                    // they are read.
                    if (dx * dx + dy * dy > radius * radius + radius || sx < 0 || sy < 0 || sx >= side ||
                        sy >= side)
                        continue;
                    // Taking the maximum, not a sum, keeps the mark's soft edges soft in the halo.
                    alpha = std::max(alpha, qAlpha(mark.pixel(sx, sy)));
                }
            halo.setPixel(x, y, qRgba(0, 0, 0, alpha));
        }
    return halo;
}

} // namespace

QIcon marluneStatusIcon(const QColor& color, const QString& path) {
    constexpr qreal kHaloOpacity = 0.85;
    QSvgRenderer renderer(path);
    QIcon icon;
    // The sizes trays ask for; an XEmbed tray draws the pixels as they are, so they carry the colours.
    for (int side : {16, 22, 23, 24, 32, 48, 64}) {
        QImage mark = statusMark(renderer, side);
        // Sides 16 to 24 get a halo of 1 pixel, 32 gets 2, 48 gets 3 and 64 gets 4.
        QImage halo = grown(mark, std::max(1, side / 16));
        QPainter tint(&halo);
        // SourceIn keeps the painted shape's alpha and takes the colour from the fill, so
        // transparent pixels stay transparent.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(halo.rect(), statusIconHalo(color));
        tint.end();
        QPainter ink(&mark);
        ink.setCompositionMode(QPainter::CompositionMode_SourceIn);
        ink.fillRect(mark.rect(), color);
        ink.end();

        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        // The opacity applies to the halo alone and is set back to 1 before the mark is drawn on
        // top.
        painter.setOpacity(kHaloOpacity);
        painter.drawImage(0, 0, halo);
        painter.setOpacity(1);
        painter.drawImage(0, 0, mark);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
