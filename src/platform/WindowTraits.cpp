#include "platform/WindowTraits.h"

#include "platform/x11/X11WindowTraits.h"

#include <QWidget>
#include <QWindow>

#include <memory>

namespace {

// Where there is no X11 (the offscreen platform): what Qt itself offers.
class QtWindowTraits final : public WindowTraits {
public:
    Qt::WindowFlags floatingFlags() const override {
        return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    }
    void prepare(QWidget*, bool) override {}
    bool startSystemMove(QWidget* window) override {
        return window && window->windowHandle() && window->windowHandle()->startSystemMove();
    }
    void setInputRegion(QWidget*, const std::optional<QRegion>&) override {}
    void takeFocus(QWidget* window) override {
        if (!window || !window->windowHandle())
            return;
        window->windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, false);
        window->activateWindow();
    }
    void returnFocus(QWidget* window) override {
        if (window && window->windowHandle())
            window->windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, true);
    }
};

} // namespace

WindowTraits& WindowTraits::shared() {
    static const std::unique_ptr<WindowTraits> traits = []() -> std::unique_ptr<WindowTraits> {
        if (X11WindowTraits::available())
            return std::make_unique<X11WindowTraits>();
        return std::make_unique<QtWindowTraits>();
    }();
    return *traits;
}
