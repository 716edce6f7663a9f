/*
 * Forwards the shell's voice-model calls unchanged to a store held by reference, which must
 * outlive this object.
 */
#include "app/VoiceModelsService.h"

#include "speech/VoiceModels.h"

QCoro::Task<void> VoiceModelsService::prepare(bool download, bool manual) {
    return m_models.prepare(download, manual);
}

bool VoiceModelsService::ready() const {
    return m_models.ready();
}

LocalizedText VoiceModelsService::messageText() const {
    return m_models.messageText();
}
