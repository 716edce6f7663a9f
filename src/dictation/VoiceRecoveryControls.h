#pragma once

#include <QWidget>

class QAbstractButton;
class QLabel;
class VoiceController;

// Under every page of the settings window: restarts the voice input when it is stuck (keeping texts, history,
// vocabulary and settings) and quits the application, with the outcome of the last restart. Main thread only.
class VoiceRecoveryControls : public QWidget {
    Q_OBJECT
public:
    explicit VoiceRecoveryControls(VoiceController& voice, QWidget* parent = nullptr);

    QAbstractButton* restartButton() const { return m_restart; }
    QAbstractButton* quitButton() const { return m_quit; }
    QLabel* messageLabel() const { return m_message; }

signals:
    // "退出 Marlune": the app passes it to its quit guard.
    void quitRequested();

private:
    void render();

    VoiceController& m_voice;
    QAbstractButton* m_restart;
    QAbstractButton* m_quit;
    QLabel* m_message;
};
