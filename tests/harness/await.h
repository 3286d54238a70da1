#pragma once

// Driving a coroutine to its end from a test or benchmark. QCoro::waitFor never returns when the
// awaited task throws, so the task is awaited inside a catching coroutine and its failure rethrown
// after the nested loop ends.

#include "core/async/completion.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace velmo::test {

// A task's value once it is done (a flag for void tasks).
template<typename T>
using TaskValue = std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>;

struct WaitTimedOut : std::runtime_error {
    WaitTimedOut() : std::runtime_error("task did not finish in time") {}
};

namespace detail {
template<typename T>
QCoro::Task<> catchInto(QCoro::Task<T> task, TaskValue<T> &out, std::exception_ptr &error)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out.emplace(true);
        } else {
            out.emplace(co_await std::move(task));
        }
    } catch (...) {
        error = std::current_exception();
    }
}
} // namespace detail

// Runs the event loop until `task` is done (at most `limitMs`, then WaitTimedOut); returns its
// value or rethrows its failure.
template<typename T>
T await(QCoro::Task<T> task, int limitMs = 60000)
{
    // Shared with the catching coroutine, which may outlive this call when the wait times out.
    struct State {
        TaskValue<T> value;
        std::exception_ptr error;
        bool finished = false;
        QEventLoop loop;
    };
    auto state = std::make_shared<State>();
    [](QCoro::Task<T> t, std::shared_ptr<State> s) -> QCoro::Task<> {
        co_await detail::catchInto(std::move(t), s->value, s->error);
        s->finished = true;
        s->loop.quit();
    }(std::move(task), state);
    if (!state->finished) {
        QTimer::singleShot(limitMs, &state->loop, [l = &state->loop] { l->quit(); });
        state->loop.exec();
    }
    if (!state->finished)
        throw WaitTimedOut();
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// The same for a result shared with share() or set on a Completion.
template<typename T>
T await(const Completion<T> &shared, int limitMs = 60000)
{
    auto waitFor = [](Completion<T> c) -> QCoro::Task<T> {
        if constexpr (std::is_void_v<T>)
            co_await c;
        else
            co_return co_await c;
    };
    return await(waitFor(shared), limitMs);
}

// Runs the event loop until `task` is done and gives its failure (null when it succeeded).
template<typename T>
std::exception_ptr failureOf(QCoro::Task<T> task, int limitMs = 60000)
{
    try {
        await(std::move(task), limitMs);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

template<typename T>
std::exception_ptr failureOf(const Completion<T> &shared, int limitMs = 60000)
{
    try {
        await(shared, limitMs);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// True when `error` holds an E (or something derived from it); false when it is null.
template<typename E>
bool failsWith(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace velmo::test
