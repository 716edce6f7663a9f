/*
 * Forwards the reply page's dictation calls to the voice controller and passes on its change
 * signal. No state is kept here: each query reads the controller afresh.
 */
#include "app/AppReplyVoice.h"

#include "dictation/VoiceController.h"

AppReplyVoice::AppReplyVoice(VoiceController& controller, QObject* parent)
    : ReplyVoice(parent), m_controller(controller) {
    connect(&m_controller, &VoiceController::changed, this, &ReplyVoice::changed);
}

bool AppReplyVoice::busy() const {
    const VoicePhase phase = m_controller.phase();
    // A finished result does not count as busy: in Result this is false while showingResult() is
    // true, and in Idle both are false.
    return phase != VoicePhase::Idle && phase != VoicePhase::Result;
}

bool AppReplyVoice::showingResult() const {
    return m_controller.phase() == VoicePhase::Result;
}

bool AppReplyVoice::visible() const {
    return m_controller.visible();
}

std::optional<QString> AppReplyVoice::replyThreadID() const {
    return m_controller.replyThreadID();
}

QString AppReplyVoice::shortcutLabel() const {
    return m_controller.shortcutLabel();
}

void AppReplyVoice::begin(const ReplyCapture& capture) {
    m_controller.begin(m_controller.captureInput(capture));
}

void AppReplyVoice::endHold() {
    m_controller.endHold();
}

void AppReplyVoice::cancel() {
    m_controller.cancel();
}

void AppReplyVoice::dismissResult() {
    m_controller.dismissResult();
}
