#pragma once
// Runs a coroutine to completion from a plain test body.

#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace korvat::test {

namespace detail {

template <typename T>
struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, Outcome<T>* outcome, QEventLoop* loop)
{
    // Carries any exception, a hard cancellation included, back to the caller, who rethrows it.
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome->value = true;
        } else {
            T result = co_await task;
            outcome->value.emplace(std::move(result));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    loop->quit();
}

} // namespace detail

/// Runs `task` in a nested event loop until it completes and returns its result; an exception of
/// the task, OperationCancelled included, is rethrown here. (QCoro::waitFor would keep waiting
/// for ever when the task throws.)
template <typename T>
T run_task(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    detail::Outcome<T> outcome;
    auto driver = detail::drive<T>(std::move(task), &outcome, &loop);
    if (!outcome.done)
        loop.exec();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

} // namespace korvat::test
