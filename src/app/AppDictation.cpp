/*
 * Builds the text filler and the voice controller when they are first asked for, and answers the
 * controller's calls back into the app. The controller is handed this object in three roles, so a
 * reply capture, a short press or a request for the voice settings arrives here and is passed on
 * to the focused editor, the island or the settings window. The island and the window are
 * optional, so each is tested before use.
 */
#include "app/AppDictation.h"

#include "dictation/CodexInput.h"
#include "dictation/DictationModelStore.h"
#include "dictation/ShortcutCaptureFilter.h"
#include "dictation/VoiceController.h"
#include "island/IslandServices.h"
#include "island/MarluneIslandController.h"
#include "platform/Accessibility.h"
#include "platform/AudioInput.h"
#include "platform/Defaults.h"
#include "platform/DesktopFocus.h"
#include "platform/KeySender.h"
#include "platform/PasteBoard.h"
#include "platform/PhysicalKeyboardState.h"
#include "platform/ShortcutKeys.h"
#include "relay/RelayClient.h"
#include "reply/ReplyDrafts.h"
#include "reply/ReplyTextView.h"
#include "speech/VoiceLocal.h"
#include "ui/SettingsPage.h"

#include <QApplication>

AppDictation& AppDictation::shared() {
    // Held by pointer and not deleted, so no destructor runs while other statics are being torn
    // down at exit.
    static AppDictation* dictation = new AppDictation;
    return *dictation;
}

CodexInput& AppDictation::input() {
    static CodexInput* input =
        new CodexInput(Accessibility::shared(), DesktopFocus::shared(), PasteBoard::shared(),
                       KeySender::shared(), Defaults::standard());
    return *input;
}

VoiceController& AppDictation::controller() {
    // The lambda runs on the first call only. It calls input(), so the filler exists before the
    // controller that refers to it. Nothing run in here may ask for controller() again, because
    // re-entering the initialisation of a static is undefined.
    static VoiceController* controller = [this] {
        DictationModelStore& models = DictationModelStore::shared();
        auto* made = new VoiceController(VoiceController::Services{
            VoiceLocal::shared(), RelayClient::shared(), Defaults::standard(), models, AudioInput::shared(),
            input(), ShortcutKeys::shared(), PhysicalKeyboardState::shared(), ReplyDrafts::shared(), *this,
            *this, *this});
        models.follow(*made);
        new ShortcutCaptureFilter(*made); // the controller's child
        return made;
    }();
    return *controller;
}

std::optional<ReplyCapture> AppDictation::focusedEditor() {
    // The cast gives null both when no widget has the focus and when the focused one is of another
    // type.
    auto* editor = qobject_cast<ReplyTextView*>(QApplication::focusWidget());
    if (!editor)
        return std::nullopt;
    return editor->capture(ReplyDrafts::shared());
}

std::optional<ReplyCapture> AppDictation::openReply() {
    if (!m_island)
        return std::nullopt;
    return m_island->openReply(ReplyDrafts::shared());
}

void AppDictation::shortPress() {
    if (m_island)
        m_island->shortPress();
}

void AppDictation::openVoiceSettings() {
    // Both choices are stored before the window opens, and they stay stored when there is no
    // window.
    Setting::voiceSettingsPage.set(QStringLiteral("input"), Defaults::standard());
    Setting::settingsTab.set(QStringLiteral("voice"), Defaults::standard());
    if (m_settingsWindow)
        m_settingsWindow->open();
}
