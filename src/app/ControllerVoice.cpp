/*
 * Gives the island its view of dictation by forwarding to the app's one voice controller and
 * repeating its change signal. The controller is looked up at each call and no state is copied, so
 * the island and the reply page see the same phase.
 */
#include "app/ControllerVoice.h"

#include "app/AppDictation.h"
#include "dictation/VoiceController.h"
#include "dictation/VoiceOverlayController.h"
#include "dictation/VoicePanel.h"
#include "platform/Defaults.h"
#include "speech/VoiceLocal.h"

ControllerVoice::ControllerVoice() {
    connect(&AppDictation::shared().controller(), &VoiceController::changed, this, &IslandVoice::changed);
}

VoicePhase ControllerVoice::phase() const {
    return AppDictation::shared().controller().phase();
}

bool ControllerVoice::visible() const {
    return AppDictation::shared().controller().visible();
}

bool ControllerVoice::filling() const {
    return AppDictation::shared().controller().filling();
}

LocalizedText ControllerVoice::messageText() const {
    return AppDictation::shared().controller().messageText();
}

QString ControllerVoice::shortcutLabel() const {
    return AppDictation::shared().controller().shortcutLabel();
}

void ControllerVoice::begin() {
    VoiceController& voice = AppDictation::shared().controller();
    // The input is captured first and then handed to begin(). No draft is passed here, unlike in
    // AppReplyVoice::begin, so the controller picks the target itself.
    voice.begin(voice.captureInput());
}

void ControllerVoice::finish() {
    AppDictation::shared().controller().finish();
}

QWidget* ControllerVoice::makePanel(QWidget* parent) {
    return new VoicePanel(AppDictation::shared().controller(), nullptr, nullptr, nullptr, parent);
}

QSizeF ControllerVoice::panelSize(double availableWidth) const {
    // Worked out from the controller, the local voice store and the settings, so no panel has to
    // exist yet.
    return VoiceOverlayController::size(AppDictation::shared().controller(), VoiceLocal::shared(),
                                        Defaults::standard(), availableWidth);
}
