#pragma once

#include "ui/MarluneAppearance.h"

#include <QColor>
#include <QWidget>

// Background of answers and previews: a rounded grey card drawn under the widget's children.
class MarluneReadingSurface : public QWidget {
    Q_OBJECT
public:
    explicit MarluneReadingSurface(qreal cornerRadius, bool opaque, QWidget* parent = nullptr);

    // The card's fill for a scheme: an sRGB grey with its opacity.
    static QColor fill(ColorScheme scheme, bool opaque);

    qreal cornerRadius() const { return m_cornerRadius; }

    // area lies where a rounded rectangle of radius is plain: off its four corners and at least edge inside its
    // straight sides. There a part of a surface is painted as a plain rectangle, with the same pixels as the
    // whole shape gives it (a caret's blink repaints its few pixels, not the whole card).
    static bool plainPart(const QRectF& shape, qreal radius, const QRect& area, qreal edge = 0);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_cornerRadius;
    bool m_opaque;
};

// Background of floating panels. X11 has no system glass and no blur behind a window, so the panel shows
// the material with the tint over it; the "passiveGlassEdges" setting has nothing to switch here.
class PassiveGlassSurface : public QWidget {
    Q_OBJECT
public:
    explicit PassiveGlassSurface(qreal cornerRadius, QWidget* parent = nullptr);

    static QColor tint(ColorScheme scheme);
    // Stands in for the regular material: the window colour, opaque. Without a blur a translucent panel lets
    // what lies behind it show through sharply (a window's edge, a terminal's text between the rows).
    static QColor material(const QPalette& palette);

    qreal cornerRadius() const { return m_cornerRadius; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_cornerRadius;
};
