#pragma once

#include <QFont>

// Text views come with two font sizes; "large" (the setting "largeIslandFont") picks the larger one.
struct MarluneTypography {
    bool large = false;

    qreal size(qreal regular, qreal larger) const { return large ? larger : regular; }
    QFont font(qreal regular, qreal larger, QFont::Weight weight = QFont::Normal) const;
};

// The system font at a size in logical pixels and a weight.
QFont marluneFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);
