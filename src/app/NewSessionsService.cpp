/*
 * Passes on what the shared browser state answers when asked.
 */
#include "app/NewSessionsService.h"

#include "newchat/ChatBrowserState.h"

bool NewSessionsService::submitting() const {
    return ChatBrowserState::shared().creating();
}
