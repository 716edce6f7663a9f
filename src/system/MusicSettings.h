#pragma once

#include "ui/SettingsPage.h"

class MusicController;
class QLabel;
class QPushButton;
class SettingsRow;

// The general page's "实验功能" group: under a disclosure (closed each time the page is built), the followed
// player's name, the button that reads what it plays with the track beside it once known, and the controller's
// waiting text, failure and refusal with a button to ask again. It follows the controller's every change. Its
// controls are named "music-…": the disclosure players, the button read, the track's label track, the label
// error.
class MusicSettings : public SettingsPage {
    Q_OBJECT
public:
    // music null: MusicController::shared().
    explicit MusicSettings(Defaults& defaults, MusicController* music = nullptr, QWidget* parent = nullptr);

private:
    QWidget* content();
    void render();

    MusicController& m_music;
    QLabel* m_player = nullptr;
    QPushButton* m_read = nullptr;
    SettingsRow* m_nowPlaying = nullptr;
    QLabel* m_waiting = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_denied = nullptr;
    QPushButton* m_request = nullptr;
};
