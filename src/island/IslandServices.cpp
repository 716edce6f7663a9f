/*
 * Derives what the quick-settings page shows and does from the update service and the dictation
 * phase. The functions only read what they are given and keep nothing, so callers ask again after
 * a change.
 */
#include "island/IslandServices.h"

#include <QCoreApplication>

bool IslandVoice::busy() const {
    const VoicePhase p = phase();
    return p != VoicePhase::Idle && p != VoicePhase::Result;
}

QString NoUpdates::currentVersion() const {
    // An application that set no version reports an empty one; the compiled-in constant is used
    // then.
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral(MARLUNE_VERSION) : version;
}

namespace QuickSettingsLogic {

UpdateButton updateButton(const IslandUpdates& updates) {
    UpdateButton button;
    if (updates.installDeferred()) {
        button.title = tx("更新并重新打开");
        button.toolTip = tx("安装并重启");
    } else {
        button.title = updates.latest() ? tx("查看更新") : tx("检查更新");
        button.toolTip = button.title;
    }
    // A waiting install keeps the button usable even while no check is possible.
    button.enabled = updates.installDeferred() || updates.canCheckForUpdates();
    return button;
}

EntryAction entryAction(const IslandUpdates& updates) {
    if (!updates.latest())
        return EntryAction::Toggle;
    // With a version known but neither an install waiting nor a check possible, the click only
    // shows the page.
    return updates.installDeferred() || updates.canCheckForUpdates() ? EntryAction::Check : EntryAction::Show;
}

LocalizedText dictationTitle(VoicePhase phase) {
    return phase == VoicePhase::Recording ? tx("结束录音") : tx("开始录音");
}

bool dictationEnabled(VoicePhase phase, bool filling) {
    // Recording counts as free here because the same button ends it, though busy() reports it as
    // busy.
    const bool free =
        phase == VoicePhase::Idle || phase == VoicePhase::Recording || phase == VoicePhase::Result;
    return free && !filling;
}

bool showsDictationMessage(VoicePhase phase) {
    return phase != VoicePhase::Idle && phase != VoicePhase::Result;
}

LocalizedText shortcutHint(bool voiceToggle, const QString& shortcutLabel) {
    return voiceToggle ? tx("按 {0} 开始说话，再按一次结束", shortcutLabel)
                       : tx("按住 {0} 说话，松开结束", shortcutLabel);
}

} // namespace QuickSettingsLogic
