#pragma once

#include "platform/WindowTraits.h"

// Where there is no X11 (the offscreen platform): what Qt itself offers.
class QtWindowTraits final : public WindowTraits {
public:
    Qt::WindowFlags floatingFlags() const override;
    void prepare(QWidget* window, bool passive) override;
    bool startSystemMove(QWidget* window) override;
    void setInputRegion(QWidget* window, const std::optional<QRegion>& region) override;
    void keepPictureOnResize(QWidget* window, Qt::Edge edge) override;
    void setGeometryKeepingPicture(QWidget* window, const QRect& geometry) override;
    void clipToDrawing(QWidget* window) override;
    void takeFocus(QWidget* window) override;
    void returnFocus(QWidget* window) override;
    void passFocus(QWidget* from, QWidget* to) override;
    void keepFloatingBelow(QWidget* dialog) override;
    void returnAboveLaunched() override;
};
