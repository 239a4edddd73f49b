// The agent runtime's commands, as typed rows. Each runs on the calling pool thread.
#include "ruvo/commands.hpp"

#include "contract/records/runtime_records.hpp"
#include "lib/app_context.hpp"
#include "ruvo/binary_status.hpp"
#include "ruvo/command_state.hpp"
#include "ruvo/frames.hpp"
#include "ruvo/process_state.hpp"
#include "ruvo/session_start.hpp"
#include "ruvo/session_stop.hpp"

namespace velmo::ruvo {

namespace {

// Aggregate initialization is positional, so this order has to match the member order of
// StartRequest.
StartRequest start_request_of(contract::StartSessionRequest r) {
    return StartRequest{std::move(r.cwd),
                        std::move(r.binary),
                        std::move(r.requestId),
                        std::move(r.resumeSessionFile),
                        std::move(r.forkSessionFile),
                        std::move(r.forkEntryId)};
}

// This cannot fail: query_ruvo_in_background turns every failure into a not-found status.
contract::Result<contract::AgentBinaryStatus> probe_ruvo(const RuvoSystem& system,
                                                         const contract::AgentBinaryArguments& a) {
    return query_ruvo_in_background(system, a.binary);
}

// The process registry, and the window page that invokes (a reload starts a new one).
struct RuntimeState {
    std::shared_ptr<RuvoRegistry> registry;
    std::uint64_t page = 0;
};

// Fails with the lookup's text when no RuvoProcessState is managed under "state"; the registry is
// taken as a shared pointer, and page records which window page sent the call.
contract::Result<RuntimeState> runtime_state_of(CommandCall& call) {
    VELMO_TRY(state, call.state<RuvoProcessState>("state"));
    return RuntimeState{(*state)->registry(), call.page()};
}

contract::Result<std::uint64_t> start_ruvo_session(const RuntimeState& state,
                                                   contract::StartSessionRequest& request) {
    // The request id is claimed for this page before the request is moved from; if begin_start
    // refuses, nothing is started.
    auto opening = begin_start(*state.registry, request.requestId, state.page);
    if (!opening) return std::unexpected(std::move(opening.error()));
    // Moves the strings out of the caller's request, which is why the request is taken by
    // non-const reference; it must not be read afterwards.
    const StartRequest start = start_request_of(std::move(request));
    // Unlike the other commands, this passes the shared pointer itself, so start_ruvo_runtime
    // receives shared ownership of the registry.
    return start_ruvo_runtime(state.registry, start, *opening);
}

contract::Result<void> cancel_startup(const RuntimeState& state,
                                      const contract::CancelStartupArguments& a) {
    return cancel_ruvo_startup(*state.registry, a.requestId);
}

contract::Result<void> stop_ruvo_session(const RuntimeState& state,
                                         const contract::StopSessionArguments& a) {
    return stop_ruvo_runtime(*state.registry, a.runtimeGeneration);
}

contract::Result<void> write_ruvo_frame(const RuntimeState& state,
                                        const contract::WriteFrameArguments& a) {
    return send_ruvo_frame(*state.registry, a.frame, a.runtimeGeneration);
}

constexpr auto RUNTIME_AREA = CommandArea(runtime_state_of);

// probe_ruvo needs only the environment, while the runtime rows resolve the process state on every
// call and fail when it is missing.
const CommandSpec COMMANDS[] = {
    arguments_row<probe_ruvo>("probe_ruvo", CommandArea(environment_system)),
    request_row<start_ruvo_session>("start_ruvo_session", RUNTIME_AREA),
    arguments_row<cancel_startup>("cancel_ruvo_startup", RUNTIME_AREA),
    arguments_row<stop_ruvo_session>("stop_ruvo_session", RUNTIME_AREA),
    arguments_row<write_ruvo_frame>("write_ruvo_frame", RUNTIME_AREA),
};

}  // namespace

std::span<const CommandSpec> ruvo_commands() {
    return COMMANDS;
}

std::expected<std::shared_ptr<RuvoProcessState>, std::string> manage_ruvo_process_state(
    AppContext& app) {
    auto state = std::make_shared<RuvoProcessState>(app.events(), RuvoSystem{app.environment()});
    if (!app.manage(state)) return std::unexpected(std::string(STATE_ALREADY_MANAGED_TEXT));
    return state;
}

void shutdown_ruvo_processes(RuvoProcessState& state) {
    state.shutdown();
}

std::shared_ptr<RuvoRegistry> ruvo_registry(const RuvoProcessState& state) {
    return state.registry();
}

}  // namespace velmo::ruvo
