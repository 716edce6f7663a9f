#pragma once

#include <QObject>

#include <chrono>
#include <memory>

// The wait between two ticks of a periodic loop. The app uses a single-shot QTimer; tests hand a loop a
// fake that fires when they say so and moves the fake clock by the interval.
class LoopTimer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Fires timeout() once, after the interval; a wait already running is replaced.
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

    // The system's timer.
    static std::unique_ptr<LoopTimer> create();

signals:
    void timeout();
};
