#pragma once

#include "platform/WindowFocus.h"

// Qt's own raise and activation request; Qt names no window outside the application, so a floating window
// that gives the focus up leaves it to the desktop, and hands it back only between the application's windows.
class QtWindowFocus final : public WindowFocus {
public:
    void activate(QWidget* window) override;

protected:
    quintptr focusedWindow() const override;
    bool holdsFocus(const QWidget* window) const override;
    void focusBack(quintptr window, const QWidget* from) override;
};
