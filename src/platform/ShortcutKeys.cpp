/*
 * Forwards to the shared slot, where an installed override beats the chosen maker.
 */
#include "platform/ShortcutKeys.h"

#include "platform/SharedBackend.h"

ShortcutKeys& ShortcutKeys::shared() {
    return SharedBackend<ShortcutKeys>::shared();
}
