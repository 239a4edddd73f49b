// The agent runtime's commands. Each runs on the calling pool thread.
#include "ruvo/commands.hpp"

#include "background/run_blocking.hpp"
#include "contract/records/runtime_records.hpp"
#include "lib/command_call.hpp"
#include "ruvo/binary_status.hpp"
#include "ruvo/frames.hpp"
#include "ruvo/session_start.hpp"
#include "ruvo/session_stop.hpp"

namespace velmo::ruvo {

namespace {

#define VELMO_RUVO_TRY(name, expr) \
    auto name = (expr);            \
    if (!name) return std::unexpected(std::move(name.error()))

StartRequest start_request_of(contract::StartSessionRequest r) {
    return StartRequest{std::move(r.cwd),
                        std::move(r.binary),
                        std::move(r.requestId),
                        std::move(r.resumeSessionFile),
                        std::move(r.forkSessionFile),
                        std::move(r.forkEntryId)};
}

}  // namespace

std::expected<void, std::string> register_ruvo_commands(CommandTable& table) {
    std::expected<void, std::string> added;
    auto add = [&](std::string name, CommandHandler handler) {
        auto next = table.add(std::move(name), std::move(handler));
        if (added && !next) added = std::move(next);
    };

    add("probe_ruvo", [](CommandCall& call) -> CommandReply {
        VELMO_RUVO_TRY(binary, call.optional_text("binary"));
        RuvoSystem system{call.app().environment()};
        return to_reply(std::expected<contract::AgentBinaryStatus, std::string>(
            query_ruvo_in_background(system, *binary)));
    });

    add("start_ruvo_session", [](CommandCall& call) -> CommandReply {
        VELMO_RUVO_TRY(state, call.state<RuvoProcessState>("state"));
        VELMO_RUVO_TRY(request, call.record<contract::StartSessionRequest>("request"));
        auto registry = (*state)->registry();
        VELMO_RUVO_TRY(opening, begin_start(*registry, request->requestId, call.page()));
        StartRequest start = start_request_of(std::move(*request));
        return to_reply(
            run_blocking([&] { return start_ruvo_runtime(registry, start, *opening); }));
    });

    add("cancel_ruvo_startup", [](CommandCall& call) -> CommandReply {
        VELMO_RUVO_TRY(state, call.state<RuvoProcessState>("state"));
        VELMO_RUVO_TRY(request_id, call.text("requestId"));
        auto registry = (*state)->registry();
        return to_reply(run_blocking([&] { return cancel_ruvo_startup(*registry, *request_id); }));
    });

    add("stop_ruvo_session", [](CommandCall& call) -> CommandReply {
        VELMO_RUVO_TRY(state, call.state<RuvoProcessState>("state"));
        VELMO_RUVO_TRY(generation, call.u64("runtimeGeneration"));
        auto registry = (*state)->registry();
        return to_reply(run_blocking([&] { return stop_ruvo_runtime(*registry, *generation); }));
    });

    add("write_ruvo_frame", [](CommandCall& call) -> CommandReply {
        VELMO_RUVO_TRY(state, call.state<RuvoProcessState>("state"));
        VELMO_RUVO_TRY(frame, call.value("frame"));
        VELMO_RUVO_TRY(generation, call.u64("runtimeGeneration"));
        auto registry = (*state)->registry();
        return to_reply(
            run_blocking([&] { return send_ruvo_frame(*registry, *frame, *generation); }));
    });

    return added;
}

std::expected<std::shared_ptr<RuvoProcessState>, std::string> manage_ruvo_process_state(
    AppContext& app) {
    auto state = std::make_shared<RuvoProcessState>(app.events(), RuvoSystem{app.environment()});
    if (!app.manage(state))
        return std::unexpected(std::string("RuvoProcessState is already managed"));
    return state;
}

}  // namespace velmo::ruvo
