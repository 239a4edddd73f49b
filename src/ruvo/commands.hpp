#pragma once
// The agent runtime in the command table and in the application's states.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "lib/app_context.hpp"
#include "ruvo/process_state.hpp"

namespace velmo::ruvo {

// probe_ruvo, start_ruvo_session, cancel_ruvo_startup, stop_ruvo_session and write_ruvo_frame,
// for add_commands. The last four take the managed RuvoProcessState. Any thread.
std::span<const CommandSpec> ruvo_commands();

// Creates the RuvoProcessState over the app's emitter and environment and manages it. The
// caller must make the close path call shutdown() on it (the process may end without releasing
// the states). Returns it. Failure: STATE_ALREADY_MANAGED_TEXT when a state of that type is
// already managed. Start-up, main thread.
std::expected<std::shared_ptr<RuvoProcessState>, std::string> manage_ruvo_process_state(
    AppContext& app);

// ---------------------------------------------------------------- texts

// manage_ruvo_process_state: printed with the start-up failure.
inline constexpr std::string_view STATE_ALREADY_MANAGED_TEXT =
    "o estado dos processos do Ruvo já foi registrado";

}  // namespace velmo::ruvo
