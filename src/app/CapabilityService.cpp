/*
 * Answers the capability check by asking the shared text filler for its report and the physical
 * keyboard for its state.
 */
#include "app/CapabilityService.h"

#include "app/AppDictation.h"
#include "dictation/CodexInput.h"
#include "platform/PhysicalKeyboardState.h"

QJsonObject CapabilityService::capability() {
    return AppDictation::shared().input().capability();
}

std::optional<bool> CapabilityService::anyKeyDown() {
    return PhysicalKeyboardState::shared().anyKeyDown();
}
