#pragma once

#include "platform/WindowTraits.h"

#include <QHash>
#include <QList>
#include <QWidget>

// Records what the island asks of its windows' hints and stacking; no window manager moves a window (the caller
// moves it).
class FakeWindowTraits final : public WindowTraits {
public:
    QHash<const QWidget*, bool> prepared; // window → passive

    Qt::WindowFlags floatingFlags() const override {
        return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    }
    void prepare(QWidget* window, bool passive) override { prepared.insert(window, passive); }
    bool startSystemMove(QWidget*) override { return false; }
    QList<const QWidget*> dialogs; // dialogs the floating windows go below
    void keepFloatingBelow(QWidget* dialog) override {
        if (!dialogs.contains(dialog))
            dialogs.append(dialog);
    }
    int returnedAbove = 0; // times the floating windows were asked back above a launched window
    void returnAboveLaunched() override { ++returnedAbove; }
};
