#pragma once

#include "platform/WindowTraits.h"

// Where there is no X11 (the offscreen platform): what Qt itself offers.
class QtWindowTraits final : public WindowTraits {
public:
    Qt::WindowFlags floatingFlags() const override;
    void prepare(QWidget* window, bool passive) override;
    bool startSystemMove(QWidget* window) override;
    void keepFloatingBelow(QWidget* dialog) override;
    void returnAboveLaunched() override;
};
