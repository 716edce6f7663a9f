/*
 * Returns the WindowList backend by forwarding to the SharedBackend template.
 */
#include "platform/WindowList.h"

#include "platform/SharedBackend.h"

WindowList& WindowList::shared() {
    return SharedBackend<WindowList>::shared();
}
