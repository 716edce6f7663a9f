/*
 * Forwards the shared input lookup to SharedBackend, AudioInput's own base.
 */
#include "platform/AudioInput.h"

#include "platform/SharedBackend.h"

AudioInput& AudioInput::shared() {
    return SharedBackend<AudioInput>::shared();
}
