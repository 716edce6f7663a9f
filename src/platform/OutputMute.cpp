/*
 * Forwards to the one instance that SharedBackend keeps for this type.
 */
#include "platform/OutputMute.h"

#include "platform/SharedBackend.h"

OutputMute& OutputMute::shared() {
    return SharedBackend<OutputMute>::shared();
}
