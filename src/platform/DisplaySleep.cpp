/*
 * Resolves the shared instance through SharedBackend, keyed by this interface type.
 */
#include "platform/DisplaySleep.h"

#include "platform/SharedBackend.h"

DisplaySleep& DisplaySleep::shared() {
    return SharedBackend<DisplaySleep>::shared();
}
