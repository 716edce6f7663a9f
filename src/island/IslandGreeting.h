#pragma once

#include "platform/SettingValue.h"

#include <limits>

class MarlunePanelState;

namespace Setting {
// When the greeting was last shown, in seconds since 1970.
inline const SettingValue<double> lastGreeting{"lastGreeting", 0.0, Defaults::Worth::Remembered};
} // namespace Setting

// The island's greeting: shown for kSeconds when the island starts and the last one is more than kInterval ago
// (the time is remembered across runs); the tick ends it. Part of the island controller, in whose panel state it
// shows; main thread only.
class IslandGreeting final {
public:
    static constexpr double kSeconds = 4;
    static constexpr double kInterval = 6 * 3600;

    IslandGreeting(Defaults& defaults, MarlunePanelState& state);

    // Greets, when the last greeting is long enough ago.
    void greet();
    // Ends the greeting once its time is over; whether it still shows.
    bool keep();

private:
    Defaults& m_defaults;
    MarlunePanelState& m_state;
    double m_until = -std::numeric_limits<double>::infinity(); // wall-clock seconds
};
