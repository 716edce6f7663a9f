#include "platform/UserPresence.h"

#include "platform/x11/X11ScreenSaverPresence.h"

#include <memory>

namespace {

class UnknownPresence final : public UserPresence {
public:
    std::optional<qint64> idleMs() override { return std::nullopt; }
};

} // namespace

UserPresence& UserPresence::shared() {
    static const std::unique_ptr<UserPresence> presence = []() -> std::unique_ptr<UserPresence> {
        if (X11ScreenSaverPresence::available())
            return std::make_unique<X11ScreenSaverPresence>();
        return std::make_unique<UnknownPresence>();
    }();
    return *presence;
}
