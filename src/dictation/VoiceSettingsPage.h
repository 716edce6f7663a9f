#pragma once

#include "dictation/VoiceInputDevice.h"
#include "ui/SettingsPage.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AudioInput;
class CodexInput;
class LoopTimer;
class QAbstractButton;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class SettingsDisclosure;
class SettingsGroup;
class SettingsPanes;
class SettingsSwitch;
class VoiceController;
class VoiceModels;

// What the voice settings page drives and reads.
struct VoiceSettingsServices {
    VoiceController& voice;
    VoiceModels& models;
    AudioInput& audio;
    // What filling dictated text into other applications can do (the diagnostics say), followed while shown.
    CodexInput& input;
    SettingsPanes& panes;
    // The wait between two microphone refreshes; empty: the system's timer.
    std::function<std::unique_ptr<LoopTimer>()> makeTimer{};
};

// The voice tab's input page: the dictation settings (each written to the defaults at once, and shown again
// when they change elsewhere), the recording shortcut captured through the voice controller, the microphone
// (listed when shown and every 3 s while shown), the speech models with their check, preparation and update,
// and the diagnostics: what filling into other applications can do (following the accessibility bus and
// dictation's fills while shown), and the desktop's settings for sound input, accessibility and the keyboard
// (a desktop without such a program shows no button for it). Built anew
// each time it is shown. Its controls carry object names ("voice-…"), by which its tests find them. Main thread.
// Shown while the models need the user (not ready, or being prepared), it opens its model section and scrolls
// it into view, so that whatever sent the user here ends on the button that helps.
class VoiceSettingsPage : public SettingsPage {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 3000;

    VoiceSettingsPage(Defaults& defaults, VoiceSettingsServices services, QWidget* parent = nullptr);
    ~VoiceSettingsPage() override;

    // The microphones listed now (the last good list) and the listing's error, if the last one failed. The
    // sound server is connected to first where it is not, without waiting on the main thread.
    void refreshInputs();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* inputGroup();
    QWidget* recordingGroup();
    QWidget* insertionGroup();
    QWidget* polishingGroup();
    QWidget* modelsGroup();
    QWidget* modelContent();
    QWidget* diagnosticsContent();
    QComboBox* picker(const QString& name, const QList<QPair<QString, QVariant>>& options, int width);
    void settingChanged(const QString& key);
    void restoreRightControl();
    void preferencesEdited();
    void renderSettings();
    QCoro::Task<void> readInputs();
    QCoro::Task<void> readAccessibility();
    void followOutlook(bool on);
    void renderMicrophones();
    void renderVoice();
    void renderModels();
    void colourError();
    void revealModels();
    void stopRevealing();

    VoiceSettingsServices m_services;
    std::unique_ptr<LoopTimer> m_timer;
    // View state, as the page starts each time it is built.
    QList<VoiceInputDevice> m_inputs;
    QString m_defaultInputName;
    std::optional<QString> m_inputError;
    QString m_inputUID; // the stored choice the page last saw: a change interrupts a dictation
    bool m_appeared = false;
    bool m_followingOutlook = false;
    quint64 m_accessibilityRead = 0; // a later read supersedes one under way
    // Follow the scroll range while the page is laid out, keeping the model section in view.
    QList<QMetaObject::Connection> m_revealing;

    SettingsGroup* m_inputGroup = nullptr;
    QComboBox* m_mode = nullptr;
    SettingsGroup* m_recordingGroup = nullptr;
    QPushButton* m_shortcut = nullptr;
    QLabel* m_captureRefusal = nullptr;
    QComboBox* m_toggle = nullptr;
    QComboBox* m_microphone = nullptr;
    QLabel* m_inputErrorLabel = nullptr;
    QComboBox* m_overwrite = nullptr;
    SettingsSwitch* m_keepAudio = nullptr;
    SettingsGroup* m_polishing = nullptr;
    QPlainTextEdit* m_preferences = nullptr;
    SettingsDisclosure* m_model = nullptr;
    QLabel* m_modelMessage = nullptr;
    QLabel* m_modelLabel = nullptr;
    QLabel* m_latest = nullptr;
    QPushButton* m_check = nullptr;
    QPushButton* m_prepare = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_updateMessage = nullptr;
    QLabel* m_notes = nullptr;
    QPushButton* m_update = nullptr;
    QLabel* m_accessibility = nullptr;
    QLabel* m_shortcutEvent = nullptr;
    QLabel* m_shortcutConflict = nullptr;
};
