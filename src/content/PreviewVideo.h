#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QMediaPlayer;
class QSlider;
class QToolButton;
class QVideoWidget;

// The preview's player (video or audio) with inline controls: play and pause, position, time. The player
// stays its owner's; when the host goes it pauses the player, then takes its video output away.
class PreviewVideo : public QWidget {
    Q_OBJECT
public:
    explicit PreviewVideo(QMediaPlayer* player, QWidget* parent = nullptr);
    ~PreviewVideo() override;

    QVideoWidget* videoWidget() const { return m_video; }
    QToolButton* playButton() const { return m_play; }
    QString timeText() const;

private:
    void renderState();
    void renderPosition();

    QPointer<QMediaPlayer> m_player;
    QVideoWidget* m_video;
    QToolButton* m_play;
    QSlider* m_position;
    QLabel* m_time;
};
