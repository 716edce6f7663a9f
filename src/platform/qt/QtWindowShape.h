#pragma once

#include "platform/WindowShape.h"

// Where there is no X11 (the offscreen platform): the whole window takes clicks and shows, as Qt makes it.
class QtWindowShape final : public WindowShape {
public:
    void setInputRegion(QWidget* window, const std::optional<QRegion>& region) override;
    void keepPictureOnResize(QWidget* window, Qt::Edge edge) override;
    void setGeometryKeepingPicture(QWidget* window, const QRect& geometry) override;
    void clipToDrawing(QWidget* window) override;
};
