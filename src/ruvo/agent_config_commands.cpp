// The agent configuration commands. Each reads the environment snapshot of the application and
// runs its whole work on the calling pool thread.
#include "lib/command_call.hpp"
#include "ruvo/agent_config.hpp"

namespace velmo::ruvo {

namespace {

RuvoSystem system_of(CommandCall& call) {
    return RuvoSystem{call.app().environment()};
}

CommandReply get_ruvo_memory_settings(CommandCall& call) {
    VELMO_TRY(binary, call.optional_text("binary"));
    VELMO_TRY(legacy, call.boolean("legacyExplicitChoice"));
    RuvoSystem system = system_of(call);
    return run_locked(call, [&] { return load_memory_settings(system, *binary, *legacy); });
}

CommandReply set_ruvo_memory_backend(CommandCall& call) {
    VELMO_TRY(binary, call.optional_text("binary"));
    VELMO_TRY(backend, call.text("backend"));
    RuvoSystem system = system_of(call);
    return run_locked(call, [&] { return save_memory_backend(system, *binary, *backend); });
}

CommandReply set_ruvo_hindsight_url(CommandCall& call) {
    VELMO_TRY(binary, call.optional_text("binary"));
    VELMO_TRY(url, call.text("url"));
    RuvoSystem system = system_of(call);
    return run_locked(call, [&] { return save_hindsight_url(system, *binary, *url); });
}

CommandReply test_ruvo_hindsight(CommandCall& call) {
    VELMO_TRY(binary, call.optional_text("binary"));
    VELMO_TRY(url, call.text("url"));
    RuvoSystem system = system_of(call);
    return run_locked(call, [&] { return test_hindsight_ready(system, *binary, *url); });
}

CommandReply list_ruvo_models(CommandCall& call) {
    VELMO_TRY(binary, call.optional_text("binary"));
    RuvoSystem system = system_of(call);
    return to_reply(run_blocking_as(MODELS_TASK_FAILED_PREFIX,
                                    [&] { return load_ruvo_model_catalog(system, *binary); }));
}

const CommandSpec COMMANDS[] = {
    {"get_ruvo_memory_settings", get_ruvo_memory_settings},
    {"set_ruvo_memory_backend", set_ruvo_memory_backend},
    {"set_ruvo_hindsight_url", set_ruvo_hindsight_url},
    {"test_ruvo_hindsight", test_ruvo_hindsight},
    {"list_ruvo_models", list_ruvo_models},
};

}  // namespace

std::span<const CommandSpec> agent_config_commands() {
    return COMMANDS;
}

}  // namespace velmo::ruvo
