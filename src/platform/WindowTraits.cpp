/*
 * Returns the WindowTraits backend by forwarding to the SharedBackend template.
 */
#include "platform/WindowTraits.h"

#include "platform/SharedBackend.h"

WindowTraits& WindowTraits::shared() {
    return SharedBackend<WindowTraits>::shared();
}
