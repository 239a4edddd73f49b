#pragma once
// The Builder area's face: its commands, the state of the rounds this process runs (made at
// start-up, its rounds cancelled on the close path) and the key prefixes the contract generator
// writes for the host. The area has no lock of its own: the rounds' state guards itself. The rest
// of the area is inside (its topic headers: round_files.hpp, host.hpp, runner.hpp); other areas
// and the application include only this header.

#include <array>
#include <chrono>
#include <memory>
#include <span>
#include <string_view>

#include "lib/command_table.hpp"

namespace velmo {
class AppContext;
}  // namespace velmo

namespace velmo::parallel {

// How long the close path waits for running rounds to store their receipts.
inline constexpr std::chrono::milliseconds SHUTDOWN_WAIT{10'000};

// The key prefixes whose tokens the runner and the host mask as secrets (the build writes the
// list into scripts/generated/limits.gen.mjs).
inline constexpr std::array<std::string_view, 4> SECRET_KEY_PREFIXES = {"sk-", "pa-", "xai-",
                                                                        "or-"};

// The rounds this process runs (parallel/runner.hpp).
struct ParallelRunnerState;

// Registers an empty ParallelRunnerState with `app` and returns it (the one already managed, if
// any). Start-up, main thread.
std::shared_ptr<ParallelRunnerState> manage_parallel_runner_state(AppContext& app);

// The close path: writes the cancel marker of every round in `state` (its host stops at its
// next poll and answers with its cancelled result, which becomes the receipt), then waits at
// most `wait` for those rounds to leave the state. A round still running afterwards is settled
// as uncertain later, as any round whose owner died. Failures are ignored. Any thread.
void cancel_running_rounds(ParallelRunnerState& state,
                           std::chrono::milliseconds wait = SHUTDOWN_WAIT);

// `run_parallel_builder_batch` (request: any JSON value): run_builder_round with the production
// scripts on the command's pool thread, its texts unchanged; an abnormal end answers the pool's
// description alone. `cancel_parallel_builder_batch` (goalId, requestedAt): writes "cancel" to
// the round's marker (the state's path, else the derived one), replies null.
// `get_parallel_builder_batch_receipt` (goalId, requestedAt): query_builder_round, creating
// nothing. The last two do their file work in the command's task. For add_commands.
std::span<const CommandSpec> parallel_commands();

}  // namespace velmo::parallel
