#pragma once

#include "codex/CodexBridge.h"

#include <QObject>
#include <QTimer>
#include <QUuid>

#include <QCoroTask>

// The observer's task poll loop: a poll periodMs after the previous one ends, so polls never overlap, or at once
// when the owner tells of a change (right after the poll under way, which may have read before it). The owner
// runs each poll (Polls). Main thread only.
class CodexTaskPolling : public QObject {
    Q_OBJECT
public:
    // What the owner answers and does: whether its loops run, and one task poll under the loop's cancellation.
    class Polls {
    public:
        virtual bool running() const = 0;
        virtual QCoro::Task<void> pollTasks(CodexCancellation cancellation) = 0;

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

private:
    QCoro::Task<void> run(QUuid generation);

    Polls& m_polls;
    int m_periodMs;
    QTimer m_timer;
    CodexCancellation m_cancellation;
    // Renewed by stop(): a poll that ends under an older one leaves the loop alone.
    QUuid m_generation;
    // A poll is under way, and the owner told of a change meanwhile: another follows it at once.
    bool m_polling = false;
    bool m_again = false;
};
