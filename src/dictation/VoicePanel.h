#pragma once

#include "codex/OctopusMood.h"
#include "dictation/VoicePhase.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <chrono>

class BusyIndicator;
class Defaults;
class MotionPreference;
class OctopusView;
class PasteBoard;
class PassiveGlassSurface;
class QLabel;
class QScrollArea;
class TintedButton;
class VoiceController;
class VoiceLevelMeter;
class VoiceLocal;
class VoiceTextBlock;

// What the user sees of a dictation: the mascot, the destination with what is happening, the level while
// recording, the live or final text, the result's actions and the first proposed vocabulary term. It only shows
// the controller's and the store's state and calls their operations; the voice overlay and the floating island
// host it. Main thread only.
//
// Its controls go by object name: in the header "voice-mascot", "voice-title", "voice-meter" (while
// recording), "voice-busy", "voice-stop", "voice-close" and "voice-retry-cleanup"; "voice-text" scrolling
// "voice-text-block"; the result section "voice-result" with "voice-message" and the actions "voice-copy",
// "voice-use-raw", "voice-settings" and "voice-fill"; the term row "voice-term-row" with "voice-term-label",
// "voice-term-add" and "voice-term-reject".
class VoicePanel : public QWidget {
    Q_OBJECT
public:
    // local, defaults, board null: the shared store, the user's settings, the desktop's clipboard; motion null:
    // the desktop's preference.
    explicit VoicePanel(VoiceController& voice, VoiceLocal* local = nullptr, Defaults* defaults = nullptr,
                        MotionPreference* motion = nullptr, QWidget* parent = nullptr,
                        PasteBoard* board = nullptr);

    // How long "已复制" shows before a copied result closes.
    static constexpr std::chrono::milliseconds kCloseAfterCopy{1500};

    // The header's last control.
    enum class CloseAction { Cancel, RetryCancel, RetryAudioCleanup, Dismiss };
    CloseAction closeAction() const { return m_closeAction; }

    static OctopusMood mood(VoicePhase phase);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildHeader();
    void buildResult();
    void buildTerms();
    void connectActions();
    void render();
    void renderHeader();
    void renderResult();
    void renderTerms();
    void closeClicked();
    void scrollToEnd();
    // Adds the offered term to the vocabulary or puts it on the not-learned list; a failure goes to the store.
    QCoro::Task<void> decide(QString term, bool add);

    VoiceController& m_voice;
    VoiceLocal& m_local;
    Defaults& m_defaults;
    PasteBoard* m_board;
    CloseAction m_closeAction = CloseAction::Dismiss;
    QString m_lastText;
    // The live text changed outside the result: its end stays in view as the layout follows.
    bool m_followEnd = false;

    PassiveGlassSurface* m_surface;
    OctopusView* m_mascot = nullptr;
    VoiceLevelMeter* m_meter = nullptr;
    BusyIndicator* m_busy = nullptr;
    QLabel* m_title = nullptr;
    TintedButton* m_stop = nullptr;
    TintedButton* m_close = nullptr;
    TintedButton* m_retry = nullptr;
    QScrollArea* m_scroll = nullptr;
    VoiceTextBlock* m_text = nullptr;
    QWidget* m_result = nullptr;
    QLabel* m_message = nullptr;
    TintedButton* m_copy = nullptr;
    QLabel* m_copyLabel = nullptr;
    TintedButton* m_raw = nullptr;
    TintedButton* m_fill = nullptr;
    QLabel* m_fillLabel = nullptr;
    TintedButton* m_settings = nullptr;
    QLabel* m_settingsLabel = nullptr;
    QWidget* m_terms = nullptr;
    QLabel* m_termLabel = nullptr;
    TintedButton* m_add = nullptr;
    TintedButton* m_reject = nullptr;
    MotionPreference* m_motion;
};
