#include "platform/WindowList.h"

#include "platform/x11/X11WindowList.h"

#include <memory>

namespace {

class NoWindowList final : public WindowList {
public:
    std::optional<QList<ListedWindow>> windows() override { return std::nullopt; }
    void setWatched(bool) override {}
};

} // namespace

WindowList& WindowList::shared() {
    static const std::unique_ptr<WindowList> list = []() -> std::unique_ptr<WindowList> {
        if (X11WindowList::available())
            return std::make_unique<X11WindowList>();
        return std::make_unique<NoWindowList>();
    }();
    return *list;
}
