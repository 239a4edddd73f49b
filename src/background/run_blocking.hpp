#pragma once
// Running a command's work: every command is already one job on the blocking pool, so these
// helpers run the work on the calling pool thread and turn an escaping exception (the abnormal
// end of a job) into the hand-off failure text.

#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "background/poison_mutex.hpp"

namespace velmo {

// Hand-off failure of `run_blocking` and `run_blocking_locked`, followed by the description.
inline constexpr std::string_view BACKGROUND_TASK_FAILED =
    "não foi possível concluir a tarefa em segundo plano: ";
// Answer of `run_blocking_locked` when the area lock was poisoned by an earlier abnormal end.
inline constexpr std::string_view AREA_LOCK_UNAVAILABLE = "o gerenciador local ficou indisponível";

// The pool's description of an exception that escaped a job. Must be called inside a catch block.
std::string describe_abnormal_end();

namespace detail {
template <class R>
struct IsTextResult : std::false_type {};
template <class T>
struct IsTextResult<std::expected<T, std::string>> : std::true_type {};
}  // namespace detail

// Runs `work` (returning std::expected<T, std::string>) and returns its result unchanged; an
// escaping exception becomes `failure_prefix` followed by its description. Used directly by the
// commands with their own hand-off text ("own task"); any thread, but meant for pool threads.
template <class Work>
auto run_blocking_as(std::string_view failure_prefix, Work&& work) -> std::invoke_result_t<Work&> {
    using Result = std::invoke_result_t<Work&>;
    static_assert(detail::IsTextResult<Result>::value,
                  "work must return std::expected<T, std::string>");
    try {
        return work();
    } catch (...) {
        return std::unexpected(std::string(failure_prefix) + describe_abnormal_end());
    }
}

// `run_blocking`: the work's own result, or BACKGROUND_TASK_FAILED and the description.
template <class Work>
auto run_blocking(Work&& work) -> std::invoke_result_t<Work&> {
    return run_blocking_as(BACKGROUND_TASK_FAILED, std::forward<Work>(work));
}

// `run_blocking_locked`: takes `area_lock` on the calling thread (waiting there), runs the work
// and releases the lock whatever the outcome. A poisoned lock answers AREA_LOCK_UNAVAILABLE
// without running the work; an exception escaping the work poisons the lock for the rest of the
// process and answers as `run_blocking` does.
template <class Work>
auto run_blocking_locked(PoisonMutex& area_lock, Work&& work) -> std::invoke_result_t<Work&> {
    using Result = std::invoke_result_t<Work&>;
    return run_blocking([&]() -> Result {
        auto guard = area_lock.lock();
        if (!guard) return std::unexpected(std::string(AREA_LOCK_UNAVAILABLE));
        return work();
    });
}

}  // namespace velmo
