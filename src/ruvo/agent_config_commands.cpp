// The agent configuration commands in the command table. Each reads the environment snapshot
// of the application and runs its whole work on the calling pool thread.
#include "background/run_blocking.hpp"
#include "lib/command_call.hpp"
#include "ruvo/agent_config.hpp"

namespace velmo::ruvo {

namespace {

#define VELMO_TRY(name, expr) \
    auto name = (expr);       \
    if (!name) return std::unexpected(std::move(name.error()))

RuvoSystem system_of(CommandCall& call) {
    return RuvoSystem{call.app().environment()};
}

}  // namespace

std::expected<void, std::string> register_agent_config_commands(CommandTable& table) {
    std::expected<void, std::string> added;
    auto add = [&](std::string name, CommandHandler handler) {
        auto next = table.add(std::move(name), std::move(handler));
        if (added && !next) added = std::move(next);
    };

    add("get_ruvo_memory_settings", [](CommandCall& call) -> CommandReply {
        VELMO_TRY(binary, call.optional_text("binary"));
        VELMO_TRY(legacy, call.boolean("legacyExplicitChoice"));
        RuvoSystem system = system_of(call);
        return to_reply(
            run_blocking([&] { return load_memory_settings(system, *binary, *legacy); }));
    });

    add("set_ruvo_memory_backend", [](CommandCall& call) -> CommandReply {
        VELMO_TRY(binary, call.optional_text("binary"));
        VELMO_TRY(backend, call.text("backend"));
        RuvoSystem system = system_of(call);
        return to_reply(
            run_blocking([&] { return save_memory_backend(system, *binary, *backend); }));
    });

    add("set_ruvo_hindsight_url", [](CommandCall& call) -> CommandReply {
        VELMO_TRY(binary, call.optional_text("binary"));
        VELMO_TRY(url, call.text("url"));
        RuvoSystem system = system_of(call);
        return to_reply(run_blocking([&] { return save_hindsight_url(system, *binary, *url); }));
    });

    add("test_ruvo_hindsight", [](CommandCall& call) -> CommandReply {
        VELMO_TRY(binary, call.optional_text("binary"));
        VELMO_TRY(url, call.text("url"));
        RuvoSystem system = system_of(call);
        return to_reply(run_blocking([&] { return test_hindsight_ready(system, *binary, *url); }));
    });

    add("list_ruvo_models", [](CommandCall& call) -> CommandReply {
        VELMO_TRY(binary, call.optional_text("binary"));
        RuvoSystem system = system_of(call);
        return to_reply(run_blocking_as("não foi possível listar modelos em segundo plano: ",
                                        [&] { return load_ruvo_model_catalog(system, *binary); }));
    });

    return added;
}

}  // namespace velmo::ruvo
