#pragma once
// One invocation as a command body sees it: the argument payload read by kind with the host's
// English error texts, the shared states by type, and `run_locked` for the command's work.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "background/run_blocking.hpp"
#include "contract/command_arguments.hpp"
#include "contract/json.hpp"
#include "lib/app_context.hpp"

namespace velmo {

// The argument reading and the host texts every invoked name shares (see
// contract/command_arguments.hpp).
using contract::invalid_args_text;
using contract::IpcPayload;
using contract::MAX_IPC_PAYLOAD_BYTES;
using contract::unknown_command_text;

// "state not managed for field `<parameter>` on command `<command>`. You must call
// `.manage()` before using this command"
std::string state_not_managed_text(std::string_view command, std::string_view parameter);

// One invocation as a command body sees it. Every argument reader is called on the command's
// pool thread, in the command's parameter order. Not thread-safe: one thread per call.
class CommandCall : public contract::CommandArguments {
  public:
    // `page` is the window page that invoked the command (0 when none is known); `area_lock` the
    // lock the command was registered with, or null.
    CommandCall(AppContext& app, std::string command, IpcPayload payload, std::uint64_t page = 0,
                PoisonMutex* area_lock = nullptr);

    // The window page that invoked the command (a reload starts a new one); 0 when none is
    // known.
    std::uint64_t page() const noexcept { return page_; }
    AppContext& app() noexcept { return app_; }
    PoisonMutex* area_lock() const noexcept { return area_lock_; }

    // The managed state of type S, reported under `parameter` when it is missing.
    template <class S>
    std::expected<std::shared_ptr<S>, std::string> state(std::string_view parameter) {
        auto found = app_.state<S>();
        if (!found) return std::unexpected(state_not_managed_text(command(), parameter));
        return found;
    }

  private:
    AppContext& app_;
    std::uint64_t page_ = 0;
    PoisonMutex* area_lock_ = nullptr;
};

// A work result as the command's reply: compact JSON of the value ("null" for void), or the
// error text unchanged.
template <class T>
CommandReply to_reply(std::expected<T, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    if constexpr (std::is_void_v<T>) {
        return std::string("null");
    } else {
        return contract::to_compact_json(*result);
    }
}

// Runs the command's work (returning std::expected<T, std::string>) on the calling pool thread
// and answers with its result as to_reply does: under the area lock of the command's
// registration when it has one (run_blocking_locked: AREA_LOCK_UNAVAILABLE when poisoned, and an
// escaping exception poisons it), else as run_blocking. Either way an escaping exception answers
// BACKGROUND_TASK_FAILED with its description.
template <class Work>
CommandReply run_locked(CommandCall& call, Work&& work) {
    if (PoisonMutex* lock = call.area_lock()) {
        return to_reply(run_blocking_locked(*lock, std::forward<Work>(work)));
    }
    return to_reply(run_blocking(std::forward<Work>(work)));
}

}  // namespace velmo

// In a command body: declares `name` as the result of `expr` (a std::expected<T, std::string>)
// and ends the command with its error text when it failed.
#define VELMO_TRY(name, expr) \
    auto name = (expr);       \
    if (!name) return std::unexpected(std::move(name.error()))
