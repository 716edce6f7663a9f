#pragma once

#include "platform/WindowFocus.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

// The real focus chain over a desktop where one window outside the application had the keyboard before: the
// focus moves where it is asked to at once, and every move is logged ("take:", "refuse:", "back:" and
// "activate:", with the window's object name).
class FakeWindowFocus final : public WindowFocus {
public:
    // The window of the desktop with the keyboard when none of the application's has it.
    static constexpr quintptr kElsewhere = 1;

    QPointer<QWidget> focused;
    QStringList log;

    void activate(QWidget* window) override {
        log << QStringLiteral("activate:") + window->objectName();
        focused = window;
    }

protected:
    quintptr focusedWindow() const override { return kElsewhere; }
    bool holdsFocus(const QWidget* window) const override { return window && focused == window; }
    void focusBack(quintptr, const QWidget* from) override {
        log << QStringLiteral("back:") + from->objectName();
        focused = nullptr;
    }
    void acceptFocus(QWidget* window) override {
        log << QStringLiteral("take:") + window->objectName();
        focused = window;
    }
    void refuseFocus(QWidget* window) override { log << QStringLiteral("refuse:") + window->objectName(); }
};
