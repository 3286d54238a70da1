#pragma once

// Runs a task to its end on a nested event loop and returns its value or rethrows its failure.
// (QCoro::waitFor never returns when the task throws.)

#include <QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>

namespace velmo::test {

template<typename T>
T await(QCoro::Task<T> task)
{
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    bool finished = false;
    QEventLoop loop;
    [](QCoro::Task<T> t, auto &value, std::exception_ptr &error, bool &finished, QEventLoop &loop) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                value.emplace(true);
            } else {
                value.emplace(co_await std::move(t));
            }
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
        loop.quit();
    }(std::move(task), value, error, finished, loop);
    if (!finished)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

} // namespace velmo::test
