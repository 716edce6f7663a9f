#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A value that arrives once, on the main thread, and that any number of coroutines there await. Copies share the
// value. The first complete() counts. Waiters resume from the event loop, never inside complete(), so whoever
// completes is not re-entered by them.
//
//     Completion<VoiceResult<QString>> reply;
//     waiting.insert(id, reply);            // elsewhere: waiting.take(id).complete(text);
//     VoiceResult<QString> text = co_await reply;
template <typename T> class Completion {
public:
    Completion() : m_state(std::make_shared<State>()) {}

    void complete(T value) {
        if (m_state->value)
            return;
        m_state->value = std::move(value);
        for (std::coroutine_handle<> waiter : std::exchange(m_state->waiters, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    auto operator co_await() const {
        struct Awaiter {
            std::shared_ptr<typename Completion::State> state;
            bool await_ready() const { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
            T await_resume() const { return *state->value; }
        };
        return Awaiter{m_state};
    }

private:
    struct State {
        std::optional<T> value;
        std::vector<std::coroutine_handle<>> waiters;
    };
    std::shared_ptr<State> m_state;
};
