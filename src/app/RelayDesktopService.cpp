/*
 * Forwards to the shared publisher; cancelLoop() does nothing until start() has set the flag.
 */
#include "app/RelayDesktopService.h"

#include "relay/RelayDesktop.h"

void RelayDesktopService::start() {
    m_started = true;
    ::RelayDesktop::shared().start();
}

void RelayDesktopService::cancelLoop() {
    if (m_started)
        ::RelayDesktop::shared().cancelLoop();
}
