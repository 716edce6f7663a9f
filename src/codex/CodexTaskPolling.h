#pragma once

#include "codex/CodexBridge.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QUuid>

#include <QCoroTask>

// The observer's task poll loop. Polls never overlap. A poll comes at once when the owner tells of a change
// (right after the poll under way, which may have read before it), shortly after something the last answer was
// made from moved (but no sooner than periodMs after the previous poll ended, so a burst of changes costs one
// poll per period), and otherwise only when the owner's bound after the previous poll's end has passed: periodMs
// where nothing would tell of a change, longer or never where something does. The owner runs each poll and
// answers the bound (Polls). Main thread only.
class CodexTaskPolling : public QObject {
    Q_OBJECT
public:
    // A change heard is read this long after it, so that the files Codex writes together are read together.
    static constexpr int kMovedSettleMs = 150;

    // What the owner answers and does: whether its loops run, one task poll under the loop's cancellation, and
    // how long after a poll ends the next may wait when nothing tells of a change (-1: until something does).
    class Polls {
    public:
        virtual bool running() const = 0;
        virtual QCoro::Task<void> pollTasks(CodexCancellation cancellation) = 0;
        virtual qint64 pollBoundMs() const = 0;

    protected:
        ~Polls() = default;
    };

    CodexTaskPolling(Polls& polls, int periodMs, QObject* parent = nullptr);

    // The first poll comes periodMs from now.
    void start();
    // Cancels the poll under way; none follows.
    void stop();
    // The owner told of a change: a poll now, or right after the one under way.
    void pollNow();
    // Something the last answer was made from moved: a poll soon, no sooner than periodMs after the last one.
    void moved();
    // The owner's bound may have changed (a watch started or ended): the wait is aimed again.
    void reaim();
    // Whether a poll waits on the timer rather than on word of a change.
    bool waiting() const { return m_timer.isActive(); }

private:
    QCoro::Task<void> run(QUuid generation);
    // Sets the timer for the next poll, or stops it when only a change will bring one.
    void aim();

    Polls& m_polls;
    int m_periodMs;
    QTimer m_timer;
    CodexCancellation m_cancellation;
    // Renewed by stop(): a poll that ends under an older one leaves the loop alone.
    QUuid m_generation;
    // A poll is under way, and the owner told of a change meanwhile: another follows it at once.
    bool m_polling = false;
    bool m_again = false;
    // Something moved since the last poll began.
    bool m_moved = false;
    // Since the last poll ended (or the loop started).
    QElapsedTimer m_sinceEnd;
};
