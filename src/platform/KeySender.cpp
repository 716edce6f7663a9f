/*
 * Gets the shared key sender from SharedBackend<KeySender>.
 */
#include "platform/KeySender.h"

#include "platform/SharedBackend.h"

KeySender& KeySender::shared() {
    return SharedBackend<KeySender>::shared();
}
