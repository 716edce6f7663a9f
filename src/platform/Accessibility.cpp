/*
 * Defines Accessibility::shared() by asking SharedBackend for the Accessibility instance.
 */
#include "platform/Accessibility.h"

#include "platform/SharedBackend.h"

Accessibility& Accessibility::shared() {
    return SharedBackend<Accessibility>::shared();
}
