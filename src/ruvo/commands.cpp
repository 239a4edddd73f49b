// The agent runtime's commands. Each runs on the calling pool thread.
#include "ruvo/commands.hpp"

#include "contract/records/runtime_records.hpp"
#include "lib/command_call.hpp"
#include "ruvo/binary_status.hpp"
#include "ruvo/frames.hpp"
#include "ruvo/session_start.hpp"
#include "ruvo/session_stop.hpp"

namespace velmo::ruvo {

namespace {

StartRequest start_request_of(contract::StartSessionRequest r) {
    return StartRequest{std::move(r.cwd),
                        std::move(r.binary),
                        std::move(r.requestId),
                        std::move(r.resumeSessionFile),
                        std::move(r.forkSessionFile),
                        std::move(r.forkEntryId)};
}

CommandReply probe_ruvo(CommandCall& call) {
    VELMO_TRY(binary, call.optional_text("binary"));
    RuvoSystem system{call.app().environment()};
    return to_reply(std::expected<contract::AgentBinaryStatus, std::string>(
        query_ruvo_in_background(system, *binary)));
}

CommandReply start_ruvo_session(CommandCall& call) {
    VELMO_TRY(state, call.state<RuvoProcessState>("state"));
    VELMO_TRY(request, call.record<contract::StartSessionRequest>("request"));
    auto registry = (*state)->registry();
    VELMO_TRY(opening, begin_start(*registry, request->requestId, call.page()));
    StartRequest start = start_request_of(std::move(*request));
    return run_locked(call, [&] { return start_ruvo_runtime(registry, start, *opening); });
}

CommandReply cancel_ruvo_startup(CommandCall& call) {
    VELMO_TRY(state, call.state<RuvoProcessState>("state"));
    VELMO_TRY(request_id, call.text("requestId"));
    auto registry = (*state)->registry();
    return run_locked(call, [&] { return ruvo::cancel_ruvo_startup(*registry, *request_id); });
}

CommandReply stop_ruvo_session(CommandCall& call) {
    VELMO_TRY(state, call.state<RuvoProcessState>("state"));
    VELMO_TRY(generation, call.u64("runtimeGeneration"));
    auto registry = (*state)->registry();
    return run_locked(call, [&] { return stop_ruvo_runtime(*registry, *generation); });
}

CommandReply write_ruvo_frame(CommandCall& call) {
    VELMO_TRY(state, call.state<RuvoProcessState>("state"));
    VELMO_TRY(frame, call.value("frame"));
    VELMO_TRY(generation, call.u64("runtimeGeneration"));
    auto registry = (*state)->registry();
    return run_locked(call, [&] { return send_ruvo_frame(*registry, *frame, *generation); });
}

const CommandSpec COMMANDS[] = {
    {"probe_ruvo", probe_ruvo},
    {"start_ruvo_session", start_ruvo_session},
    {"cancel_ruvo_startup", cancel_ruvo_startup},
    {"stop_ruvo_session", stop_ruvo_session},
    {"write_ruvo_frame", write_ruvo_frame},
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

}  // namespace velmo::ruvo
