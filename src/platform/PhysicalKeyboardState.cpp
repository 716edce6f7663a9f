/*
 * Forwards to the one instance that SharedBackend keeps for this type.
 */
#include "platform/PhysicalKeyboardState.h"

#include "platform/SharedBackend.h"

PhysicalKeyboardState& PhysicalKeyboardState::shared() {
    return SharedBackend<PhysicalKeyboardState>::shared();
}
