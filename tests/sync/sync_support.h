#pragma once

// Helpers shared by the sync and accounts tests: a bounded wait for a task that also carries its
// failure out, and a spin of the event loop until a condition holds.

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace velmo::test {

struct WaitTimedOut : std::runtime_error {
    WaitTimedOut() : std::runtime_error("task did not finish in time") {}
};

// Runs the event loop until `task` is done (at most `limitMs`); returns its value or rethrows.
template<typename T>
T await(QCoro::Task<T> task, int limitMs = 60000)
{
    struct State {
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        bool finished = false;
        QEventLoop loop;
    };
    auto state = std::make_shared<State>();
    [](QCoro::Task<T> t, std::shared_ptr<State> s) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                s->value.emplace(true);
            } else {
                s->value.emplace(co_await std::move(t));
            }
        } catch (...) {
            s->error = std::current_exception();
        }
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

// Spins the event loop until `condition` holds or `limitMs` passed; returns the condition.
inline bool spinUntil(const std::function<bool()> &condition, int limitMs = 10000)
{
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

// Lets queued work of the event loop run for a moment.
inline void spin(int ms = 20)
{
    QTest::qWait(ms);
}

// The type name of a stored failure's exception, for messages.
template<typename E>
bool failsWith(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace velmo::test
