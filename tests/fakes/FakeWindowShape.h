#pragma once

#include "platform/WindowShape.h"

#include <QHash>
#include <QList>
#include <QWidget>

// Records the shapes asked of the island's windows; a window is placed where it is asked to be.
class FakeWindowShape final : public WindowShape {
public:
    QHash<const QWidget*, std::optional<QRegion>> inputRegions;
    QList<const QWidget*> clipped; // windows cut to their drawing without a compositor
    QHash<const QWidget*, Qt::Edge> pictureEdges;

    void setInputRegion(QWidget* window, const std::optional<QRegion>& region) override {
        inputRegions.insert(window, region);
    }
    void keepPictureOnResize(QWidget* window, Qt::Edge edge) override { pictureEdges.insert(window, edge); }
    void setGeometryKeepingPicture(QWidget* window, const QRect& geometry) override {
        window->setGeometry(geometry);
    }
    void clipToDrawing(QWidget* window) override {
        if (!clipped.contains(window))
            clipped.append(window);
    }
    // Whether a click at a point of the window (its coordinates) would reach it.
    bool takesClickAt(const QWidget* window, QPoint point) const {
        const std::optional<QRegion> region = inputRegions.value(window);
        return !region || region->contains(point);
    }
};
