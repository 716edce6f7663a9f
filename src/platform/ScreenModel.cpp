#include "platform/ScreenModel.h"

QPointF ScreenModel::toDesign(QPointF global) const {
    return {global.x(), flipLine() - global.y()};
}

QPointF ScreenModel::toGlobal(QPointF design) const {
    // The flip is its own inverse.
    return toDesign(design);
}

QRectF ScreenModel::toDesign(const QRectF& global) const {
    return {global.x(), flipLine() - global.y() - global.height(), global.width(), global.height()};
}

QRectF ScreenModel::toGlobal(const QRectF& design) const {
    return toDesign(design);
}
