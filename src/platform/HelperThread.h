#pragma once

#include "platform/ChildProcess.h"

#include <QMetaObject>
#include <QMutex>
#include <QWaitCondition>

#include <deque>
#include <memory>
#include <optional>
#include <thread>

// A helper process driven by a thread of its own for an owner on the main thread (the PDF pages' and the web
// preview's page process): the thread alone starts, feeds, reads and reaps the child, so neither the helper's
// work nor its end ever holds the main thread. The thread is detached and keeps this object alive while it runs
// (not the global pool: the application waits for that one as it ends), so a quit never waits for it either.
// The owner hands work over with push() and hears back through what the thread post()s; stop() ends the
// thread's wait and the child mid-step, and release(), as the owner goes, does that and lets nothing more reach
// it.
template <typename Owner, typename Work> class HelperThread {
public:
    explicit HelperThread(Owner* owner) : m_owner(owner) {}

    // Runs body(thread) on a thread of its own.
    template <typename Body> static void start(std::shared_ptr<HelperThread> self, Body body) {
        std::thread([self = std::move(self), body = std::move(body)]() mutable { body(*self); }).detach();
    }

    // The helper: its cancel() may come from any thread, everything else only from the helper's thread.
    ChildProcess child;

    // The owner's side.
    void push(Work work) {
        QMutexLocker lock(&m_mutex);
        m_queue.push_back(std::move(work));
        m_wake.wakeAll();
    }
    void stop() {
        {
            QMutexLocker lock(&m_mutex);
            m_stop = true;
            m_wake.wakeAll();
        }
        child.cancel();
    }
    void release() {
        {
            QMutexLocker lock(&m_mutex);
            m_owner = nullptr;
        }
        stop();
    }

    // The thread's side. Runs fn(owner) on the owner's thread while the owner lives.
    template <typename Fn> void post(Fn fn) {
        QMutexLocker lock(&m_mutex);
        if (m_owner)
            QMetaObject::invokeMethod(
                m_owner, [fn = std::move(fn), to = m_owner] { fn(to); }, Qt::QueuedConnection);
    }
    // The next work handed over, waited for; none once stopped.
    std::optional<Work> next() {
        QMutexLocker lock(&m_mutex);
        while (m_queue.empty() && !m_stop)
            m_wake.wait(&m_mutex);
        if (m_stop)
            return std::nullopt;
        Work work = std::move(m_queue.front());
        m_queue.pop_front();
        return work;
    }

private:
    QMutex m_mutex;
    QWaitCondition m_wake;
    std::deque<Work> m_queue;
    bool m_stop = false;
    Owner* m_owner; // null once the owner is gone
};
