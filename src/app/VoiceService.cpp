/*
 * Forwards dictation calls to the shared controller once start() or resetInput() has run. Until
 * then the other calls answer by themselves and leave the controller untouched.
 */
#include "app/VoiceService.h"

#include "app/AppDictation.h"
#include "dictation/VoiceController.h"

void VoiceService::start() {
    m_started = true;
    AppDictation::shared().controller().start();
}

void VoiceService::stop() {
    if (m_started)
        AppDictation::shared().controller().stop();
}

bool VoiceService::updateBusy() const {
    return m_started && AppDictation::shared().controller().updateBusy();
}

void VoiceService::interrupt(const LocalizedText& message) {
    if (m_started)
        AppDictation::shared().controller().interrupt(message.displayString());
}

bool VoiceService::preserveForUpdate() {
    // Nothing was started, so nothing needs preserving: the answer is true.
    return !m_started || AppDictation::shared().controller().preserveForUpdate();
}

void VoiceService::resetInput() {
    // Set here too, as this call reaches the controller without start().
    m_started = true;
    AppDictation::shared().controller().resetInput();
}

LocalizedText VoiceService::recoveryMessageText() const {
    return m_started ? AppDictation::shared().controller().recoveryMessageText() : LocalizedText();
}
