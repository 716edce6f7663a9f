/*
 * Passes start and stop on to the one shared Codex observer.
 */
#include "app/CodexObserverService.h"

#include "codex/CodexObserver.h"

void CodexObserverService::start() {
    CodexObserver::shared().start();
}

void CodexObserverService::stop() {
    CodexObserver::shared().stop();
}
