#pragma once

#include "platform/WindowActivation.h"

// Qt's own raise and activation request.
class QtWindowActivation final : public WindowActivation {
public:
    void activate(QWidget* window) override;
};
