#pragma once

#include "platform/UserPresence.h"

// The MIT screen-saver extension's idle time (XScreenSaverQueryInfo) on Qt's own X connection: one round trip
// to the server, asked only when the answer is needed. A server without the extension cannot tell.
class X11ScreenSaverPresence final : public UserPresence {
public:
    static bool available();
    std::optional<qint64> idleMs() override;

private:
    std::optional<bool> m_extension;
};
