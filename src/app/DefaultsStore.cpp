/*
 * Writes the settings out by flushing the defaults, and returns that flush's result.
 */
#include "app/DefaultsStore.h"

#include "platform/Defaults.h"

bool DefaultsStore::sync() {
    return m_defaults.flush();
}
