/*
 * Returns the WindowShape backend by forwarding to the SharedBackend template.
 */
#include "platform/WindowShape.h"

#include "platform/SharedBackend.h"

WindowShape& WindowShape::shared() {
    return SharedBackend<WindowShape>::shared();
}
