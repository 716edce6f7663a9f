/*
 * Forwards shared() to the SharedBackend base, out of line.
 */
#include "platform/GlobalPointerMonitor.h"

#include "platform/SharedBackend.h"

GlobalPointerMonitor& GlobalPointerMonitor::shared() {
    return SharedBackend<GlobalPointerMonitor>::shared();
}
