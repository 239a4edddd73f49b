#pragma once
// The agent runtime's face: its commands, the agent configuration's commands, and the process
// state the application manages, ends page by page and shuts down. The rest of the runtime is
// inside (its topic headers); the application includes only this header. Other areas use the
// agent's discovery (ruvo/discovery.hpp, ruvo/binary_status.hpp, ruvo/command_state.hpp), never
// the runtime.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/command_table.hpp"

namespace velmo {
class AppContext;
}

namespace velmo::ruvo {

// The running agents and the host state that holds them (ruvo/process_state.hpp).
struct RuvoRegistry;
class RuvoProcessState;

// probe_ruvo, start_ruvo_session, cancel_ruvo_startup, stop_ruvo_session and write_ruvo_frame,
// for add_commands. The last four take the managed RuvoProcessState. Any thread.
std::span<const CommandSpec> ruvo_commands();

// get_ruvo_memory_settings, set_ruvo_memory_backend, set_ruvo_hindsight_url,
// test_ruvo_hindsight and list_ruvo_models, for add_commands. Each reads the application's
// environment snapshot. An abnormal end of list_ruvo_models's work answers
// MODELS_TASK_FAILED_PREFIX and its description. Any thread.
std::span<const CommandSpec> agent_config_commands();

// Creates the RuvoProcessState over the app's emitter and environment and manages it. The
// caller must make the close path call shutdown_ruvo_processes on it (the process may end
// without releasing the states). Returns it. Failure: STATE_ALREADY_MANAGED_TEXT when a state
// of that type is already managed. Start-up, main thread.
std::expected<std::shared_ptr<RuvoProcessState>, std::string> manage_ruvo_process_state(
    AppContext& app);

// The end of the application: RuvoProcessState::shutdown (every agent tree stopped, bounded
// wait for the runtime threads). Idempotent; blocking; not on a runtime thread.
void shutdown_ruvo_processes(RuvoProcessState& state);

// The state's registry of running agents, for a holder that must not keep the state itself.
// Any thread.
std::shared_ptr<RuvoRegistry> ruvo_registry(const RuvoProcessState& state);

// The window's page `page` replaced every earlier one (a reload or another page): what those
// pages started ends as at the close of the application. Later openings asked by earlier pages
// fail with OPENING_CANCELLED_TEXT, their pending openings are dropped (a start under way stops its
// process instead of registering it), and every runtime they started is taken out of the map,
// marked not alive and stopped with its tree; nothing is emitted (no page is left to hear it).
// Runtimes and openings of no known page (0) are left alone. Failures to stop are ignored; a
// poisoned lock skips its part. Blocking; pool thread.
void end_ruvo_pages_before(RuvoRegistry& registry, std::uint64_t page);

// ---------------------------------------------------------------- texts

// manage_ruvo_process_state: printed with the start-up failure.
inline constexpr std::string_view STATE_ALREADY_MANAGED_TEXT =
    "o estado dos processos do Ruvo já foi registrado";

}  // namespace velmo::ruvo
