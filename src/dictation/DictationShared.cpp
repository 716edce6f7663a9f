// The instances the application uses, over the platform's backends (which live in the GUI library).
#include "dictation/CodexInput.h"
#include "dictation/DictationModelStore.h"
#include "dictation/VoiceController.h"

#include "platform/Defaults.h"
#include "platform/DesktopFocus.h"
#include "platform/KeySender.h"
#include "platform/PasteBoard.h"
#include "platform/ShortcutKeys.h"
#include "relay/RelayClient.h"

// Built on the first call and handed out by reference ever after; being a static object, it is
// destroyed at process exit.
CodexInput& CodexInput::shared() {
    static CodexInput input(Accessibility::shared(), DesktopFocus::shared(), PasteBoard::shared(),
                            KeySender::shared());
    return input;
}

VoiceController& VoiceController::shared() {
    // Only the pointer is static and nothing here deletes the object, so, unlike the input above,
    // its destructor does not run during exit.
    static VoiceController* controller = new VoiceController(Services{
        VoiceLocal::shared(), RelayClient::shared(), Defaults::standard(), DictationModelStore::shared(),
        AudioInput::shared(), CodexInput::shared(), ShortcutKeys::shared(), PhysicalKeyboardState::shared()});
    return *controller;
}
