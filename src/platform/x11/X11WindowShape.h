#pragma once

#include "platform/WindowShape.h"

#include <memory>

class X11CompositorWatch;

// The shape of a window on X11, through the SHAPE extension: the input region, and the bounding region of a
// managed window too (some window managers' frames take the clicks the window lets through); the cut to the
// drawing follows the compositing manager.
class X11WindowShape final : public WindowShape {
public:
    X11WindowShape();
    ~X11WindowShape() override;

    static bool available();

    void setInputRegion(QWidget* window, const std::optional<QRegion>& region) override;
    void keepPictureOnResize(QWidget* window, Qt::Edge edge) override;
    void setGeometryKeepingPicture(QWidget* window, const QRect& geometry) override;
    void clipToDrawing(QWidget* window) override;

    // Whether a compositing manager runs (followed from the first window clipped to its drawing on).
    X11CompositorWatch& compositor();

private:
    std::unique_ptr<X11CompositorWatch> m_compositor;
};
