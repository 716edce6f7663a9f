#pragma once

#include "platform/WindowTraits.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <QWindow>

// Records what the island asks of its windows; no window manager moves a window (the caller moves it).
class FakeWindowTraits final : public WindowTraits {
public:
    QHash<const QWidget*, bool> prepared; // window → passive
    QHash<const QWidget*, std::optional<QRegion>> inputRegions;
    QList<const QWidget*> clipped; // windows cut to their drawing without a compositor
    QPointer<QWidget> focused;
    QStringList log;

    Qt::WindowFlags floatingFlags() const override {
        return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    }
    void prepare(QWidget* window, bool passive) override { prepared.insert(window, passive); }
    bool startSystemMove(QWidget*) override { return false; }
    void setInputRegion(QWidget* window, const std::optional<QRegion>& region) override {
        inputRegions.insert(window, region);
    }
    QHash<const QWidget*, Qt::Edge> pictureEdges;
    void keepPictureOnResize(QWidget* window, Qt::Edge edge) override { pictureEdges.insert(window, edge); }
    void setGeometryKeepingPicture(QWidget* window, const QRect& geometry) override {
        window->setGeometry(geometry);
    }
    QList<const QWidget*> dialogs; // dialogs the floating windows go below
    void keepFloatingBelow(QWidget* dialog) override {
        if (!dialogs.contains(dialog))
            dialogs.append(dialog);
    }
    int returnedAbove = 0; // times the floating windows were asked back above a launched window
    void returnAboveLaunched() override { ++returnedAbove; }
    void clipToDrawing(QWidget* window) override {
        if (!clipped.contains(window))
            clipped.append(window);
    }
    void takeFocus(QWidget* window) override {
        log << QStringLiteral("take:") + window->objectName();
        focused = window;
    }
    void returnFocus(QWidget* window) override {
        log << QStringLiteral("return:") + window->objectName();
        if (focused == window)
            focused = nullptr;
    }
    void passFocus(QWidget* from, QWidget* to) override {
        log << QStringLiteral("pass:") + from->objectName() + QStringLiteral(">") + to->objectName();
        focused = to;
    }
    // Whether a click at a point of the window (its coordinates) would reach it.
    bool takesClickAt(const QWidget* window, QPoint point) const {
        const std::optional<QRegion> region = inputRegions.value(window);
        return !region || region->contains(point);
    }
};
