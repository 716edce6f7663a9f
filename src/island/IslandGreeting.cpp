/*
 * Raises the greeting flag in the panel state when the stored time is old enough, and lowers it
 * once the deadline set by greet() has passed.
 */
#include "island/IslandGreeting.h"

#include "island/MarlunePanelState.h"
#include "platform/Clock.h"

IslandGreeting::IslandGreeting(Defaults& defaults, MarlunePanelState& state)
    : m_defaults(defaults), m_state(state) {
}

void IslandGreeting::greet() {
    const double now = Clock::shared().now();
    if (now - Setting::lastGreeting.value(m_defaults) <= kInterval)
        return;
    Setting::lastGreeting.set(now, m_defaults);
    m_until = now + kSeconds;
    m_state.setGreeting(true);
}

bool IslandGreeting::keep() {
    // Without a greeting in this run the deadline is minus infinity, so this is false.
    const bool showing = Clock::shared().now() < m_until;
    m_state.setGreeting(showing);
    return showing;
}
