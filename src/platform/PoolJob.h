#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// Work run on a thread pool and awaited by a coroutine, which resumes on the thread that awaits it (that thread
// runs an event loop). The answer comes back in one posted event: a QFuture awaited through its watcher is told
// of the start, the progress, the result and the end apart, each a wake-up of the waiting thread and a turn on
// the future's lock beside the worker still reporting. At rest the reads' checks of what they were made from run
// every half minute, so that is most of what wakes the app.
// The work starts on the pool when the job is made; co_await gives its answer, waiting only if it has not ended.
// A job is a handle: its copies share the one answer, which is awaited once. Its pool's waitForDone() waits for
// it as for any runnable; a job nobody awaits still runs to its end, its answer dropped.
template <typename T> class PoolJob {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    template <typename Work> PoolJob(QThreadPool& pool, Work&& work) : m_state(std::make_shared<State>()) {
        pool.start([state = m_state, work = std::forward<Work>(work)]() mutable {
            if constexpr (std::is_void_v<T>) {
                work();
                state->finish(std::monostate{});
            } else {
                state->finish(work());
            }
        });
    }

    bool await_ready() const {
        const std::lock_guard lock(m_state->mutex);
        return m_state->value.has_value();
    }
    // Suspends only while the work runs: the worker resumes the coroutine through a receiver of this thread.
    bool await_suspend(std::coroutine_handle<> waiter) {
        const std::lock_guard lock(m_state->mutex);
        if (m_state->value)
            return false;
        m_state->waiter = waiter;
        m_state->receiver = new QObject;
        return true;
    }
    T await_resume() {
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_state->value);
    }

private:
    struct State {
        std::mutex mutex;
        std::optional<Value> value;
        std::coroutine_handle<> waiter;
        QObject* receiver = nullptr; // lives in the awaiting thread until the coroutine resumes

        void finish(Value&& answer) {
            QObject* to = nullptr;
            std::coroutine_handle<> resume;
            {
                const std::lock_guard lock(mutex);
                value.emplace(std::move(answer));
                to = std::exchange(receiver, nullptr);
                resume = waiter;
            }
            if (!to)
                return;
            QMetaObject::invokeMethod(
                to,
                [to, resume] {
                    to->deleteLater();
                    resume.resume();
                },
                Qt::QueuedConnection);
        }
    };
    std::shared_ptr<State> m_state;
};
