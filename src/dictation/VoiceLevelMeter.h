#pragma once

#include <QList>
#include <QWidget>

class MotionPreference;
class QVariantAnimation;

// The input level while recording: seven mint bars in a 26 × 24 frame whose heights repeat 10, 16, 22 scaled
// by the level over a floor of 4. A new level eases out over 120 ms; under reduced motion it jumps.
class VoiceLevelMeter : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBars = 7;
    static constexpr int kAnimationMs = 120;

    // motion null: the desktop's preference (MotionPreference::shared()).
    explicit VoiceLevelMeter(QWidget* parent = nullptr, MotionPreference* motion = nullptr);

    // The height of bar index at a level from 0 to 1.
    static double barHeight(int index, double level);

    void setLevel(double level);
    double level() const { return m_target; }
    // The level drawn now (between the old and the new one while animating).
    double shownLevel() const { return m_shown; }
    QList<double> barHeights() const;
    bool animating() const;

    QSize sizeHint() const override { return {26, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MotionPreference& m_motion;
    QVariantAnimation* m_animation;
    double m_target = 0;
    double m_shown = 0;
};
