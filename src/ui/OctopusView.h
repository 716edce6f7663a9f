#pragma once

#include "codex/OctopusMood.h"

#include <QWidget>

class MotionPreference;
class QPainter;
class QTimer;

// One still frame of the mascot, fitted into rect (a 100 × 100 design space scaled to the smaller side and
// centred). phase is in seconds; templ leaves the head unfilled so only lines remain.
void paintOctopusFrame(QPainter& painter, const QRectF& rect, OctopusMood mood, bool dark, double phase,
                       bool templ);

// The animated mascot. It sways and blinks in the working moods at most 12 frames a second, holds still under
// reduced motion, and runs no timer while hidden or still.
class OctopusView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(OctopusMood mood READ mood WRITE setMood NOTIFY moodChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
public:
    // motion null: the desktop's preference (MotionPreference::shared()).
    explicit OctopusView(OctopusMood mood = OctopusMood::Idle, bool dark = false, QWidget* parent = nullptr,
                         MotionPreference* motion = nullptr);

    OctopusMood mood() const { return m_mood; }
    void setMood(OctopusMood mood);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    bool reduceMotion() const;
    // Whether the frame timer runs.
    bool isAnimating() const;
    // The phase the next frame is drawn with: seconds since 2001-01-01 on the shared clock, 0 under reduced
    // motion.
    double currentPhase() const;

    QSize sizeHint() const override;

signals:
    void moodChanged(OctopusMood mood);
    void darkChanged(bool dark);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTimer();

    OctopusMood m_mood;
    bool m_dark;
    MotionPreference& m_motion;
    QTimer* m_timer;
};
