#pragma once

#include "content/PreviewPlayer.h"

#include <QWidget>

#include <memory>

class QLabel;
class QSlider;
class QToolButton;

// The preview's player (video or audio) with inline controls: play and pause, position, time. It shares the
// player with its owner; when the host goes it pauses the player, then takes its video view away.
class PreviewVideo : public QWidget, private PreviewPlayer::Listener {
    Q_OBJECT
public:
    // player null: the controls over an empty view.
    explicit PreviewVideo(std::shared_ptr<PreviewPlayer> player, QWidget* parent = nullptr);
    ~PreviewVideo() override;

    QWidget* videoWidget() const { return m_video; }
    QToolButton* playButton() const { return m_play; }
    QString timeText() const;

private:
    void playerChanged() override;
    void renderState();
    void renderPosition();

    std::shared_ptr<PreviewPlayer> m_player;
    QWidget* m_video;
    QToolButton* m_play;
    QSlider* m_position;
    QLabel* m_time;
    bool m_playing = false;
};
