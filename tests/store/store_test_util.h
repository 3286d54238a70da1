#pragma once

// Helpers for the store tests: a blocking wait that also carries failures out (QCoro::waitFor
// never returns when the awaited task throws), and old-file builders.

#include "core/storage/sql_value.h"

#include <QCoroTask>

#include <exception>
#include <optional>

namespace velmo::test {

namespace detail {
template<typename T>
QCoro::Task<> catchInto(QCoro::Task<T> task, std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> &out,
                        std::exception_ptr &error)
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

// Runs the event loop until `task` is done; returns its value or rethrows its failure.
template<typename T>
T wait(QCoro::Task<T> task)
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
    std::exception_ptr error;
    QCoro::waitFor(detail::catchInto(std::move(task), out, error));
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out);
}

} // namespace velmo::test
