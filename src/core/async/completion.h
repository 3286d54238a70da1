#pragma once

// Completion<T>: a result that is set once and awaited by any number of coroutines; copies share one
// state. share() turns a running task into a Completion, so several callers can await one result.

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace velmo {

namespace detail {
template<typename T>
struct CompletionState {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Stored> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
    bool done() const { return value.has_value() || error; }
    void resumeWaiters()
    {
        // A resumed waiter may add waiters or drop the last handle; work on a copy.
        auto waiting = std::move(waiters);
        waiters.clear();
        for (auto h : waiting)
            h.resume();
    }
};
} // namespace detail

template<typename T = void>
class Completion {
public:
    Completion() : _state(std::make_shared<detail::CompletionState<T>>()) {}

    bool isDone() const { return _state->done(); }
    bool failed() const { return bool(_state->error); }

    template<typename U = T>
    requires(!std::is_void_v<U>) void setValue(U value)
    {
        if (isDone())
            return;
        _state->value.emplace(std::move(value));
        auto keep = _state;
        keep->resumeWaiters();
    }

    void setValue() requires std::is_void_v<T>
    {
        if (isDone())
            return;
        _state->value.emplace(true);
        auto keep = _state;
        keep->resumeWaiters();
    }

    void setError(std::exception_ptr error)
    {
        if (isDone())
            return;
        _state->error = std::move(error);
        auto keep = _state;
        keep->resumeWaiters();
    }

    bool sameAs(const Completion &other) const { return _state == other._state; }

    struct Awaiter {
        std::shared_ptr<detail::CompletionState<T>> state;
        bool await_ready() const noexcept { return state->done(); }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        T await_resume() const
        {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };
    Awaiter operator co_await() const noexcept { return Awaiter{_state}; }

private:
    std::shared_ptr<detail::CompletionState<T>> _state;
};

namespace detail {
template<typename T>
QCoro::Task<> driveInto(QCoro::Task<T> task, Completion<T> completion)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            completion.setValue();
        } else {
            completion.setValue(co_await std::move(task));
        }
    } catch (...) {
        completion.setError(std::current_exception());
    }
}
} // namespace detail

// Lets a running task be awaited by many. The task keeps running even when nobody awaits it.
template<typename T>
Completion<T> share(QCoro::Task<T> task)
{
    Completion<T> completion;
    detail::driveInto(std::move(task), completion);
    return completion;
}

} // namespace velmo
