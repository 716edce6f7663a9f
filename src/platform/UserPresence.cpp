/*
 * Returns the UserPresence backend by forwarding to the SharedBackend template.
 */
#include "platform/UserPresence.h"

#include "platform/SharedBackend.h"

UserPresence& UserPresence::shared() {
    return SharedBackend<UserPresence>::shared();
}
