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

    OctopusView* mascot() const { return m_mascot; }
    VoiceLevelMeter* meter() const { return m_meter; }
    BusyIndicator* busy() const { return m_busy; }
    QLabel* title() const { return m_title; }
    TintedButton* stopButton() const { return m_stop; }
    TintedButton* closeButton() const { return m_close; }
    TintedButton* retryButton() const { return m_retry; }
    QScrollArea* scrollView() const { return m_scroll; }
    VoiceTextBlock* textBlock() const { return m_text; }
    QWidget* resultSection() const { return m_result; }
    QLabel* messageLine() const { return m_message; }
    TintedButton* copyButton() const { return m_copy; }
    TintedButton* rawButton() const { return m_raw; }
    TintedButton* fillButton() const { return m_fill; }
    TintedButton* settingsButton() const { return m_settings; }
    QWidget* termRow() const { return m_terms; }
    QLabel* termLabel() const { return m_termLabel; }
    TintedButton* addButton() const { return m_add; }
    TintedButton* rejectButton() const { return m_reject; }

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
