/*
 * Forwards start and stop to the shared client; stop() does nothing until start() has run.
 */
#include "app/RelayClientService.h"

#include "relay/RelayClient.h"

void RelayClientService::start() {
    m_started = true;
    RelayClient::shared().start();
}

void RelayClientService::stop() {
    if (m_started)
        RelayClient::shared().stop();
}
