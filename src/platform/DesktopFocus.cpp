/*
 * Forwards to the SharedBackend template, instantiated here for this class.
 */
#include "platform/DesktopFocus.h"

#include "platform/SharedBackend.h"

DesktopFocus& DesktopFocus::shared() {
    return SharedBackend<DesktopFocus>::shared();
}
