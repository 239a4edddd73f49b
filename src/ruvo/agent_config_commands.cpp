// The agent configuration commands, as typed rows over the environment's agent system. Each runs
// its whole work on the calling pool thread.
#include "contract/records/runtime_records.hpp"
#include "ruvo/agent_config.hpp"
#include "ruvo/command_state.hpp"

namespace velmo::ruvo {

namespace {

using namespace velmo::contract;

// Each wrapper passes its typed arguments straight to the matching agent_config body; the
// RuvoSystem comes from environment_system, built fresh from the application's environment on
// every call.
Result<MemorySettings> memory_settings(const RuvoSystem& system, const MemorySettingsArguments& a) {
    return load_memory_settings(system, a.binary, a.legacyExplicitChoice);
}

Result<std::string> memory_backend(const RuvoSystem& system, const MemoryBackendArguments& a) {
    return save_memory_backend(system, a.binary, a.backend);
}

Result<std::string> hindsight_url(const RuvoSystem& system, const HindsightUrlArguments& a) {
    return save_hindsight_url(system, a.binary, a.url);
}

// The readiness test reuses the URL-setting arguments and leaves the probe options at their
// defaults, so it gets the five-second limit and no test certificate file.
Result<HindsightReadiness> hindsight_test(const RuvoSystem& system,
                                          const HindsightUrlArguments& a) {
    return test_hindsight_ready(system, a.binary, a.url);
}

Result<std::string> model_catalog(const RuvoSystem& system, const AgentBinaryArguments& a) {
    return load_ruvo_model_catalog(system, a.binary);
}

constexpr auto CONFIG_AREA = CommandArea(environment_system);

// Only list_ruvo_models runs as its own task, so an abnormal end there is reported as
// MODELS_TASK_FAILED_PREFIX followed by its description.
const CommandSpec AGENT_CONFIG_COMMANDS[] = {
    arguments_row<memory_settings>("get_ruvo_memory_settings", CONFIG_AREA),
    arguments_row<memory_backend>("set_ruvo_memory_backend", CONFIG_AREA),
    arguments_row<hindsight_url>("set_ruvo_hindsight_url", CONFIG_AREA),
    arguments_row<hindsight_test>("test_ruvo_hindsight", CONFIG_AREA),
    arguments_row<model_catalog>("list_ruvo_models",
                                 CONFIG_AREA.own_task(MODELS_TASK_FAILED_PREFIX)),
};

}  // namespace

// The span views a namespace-scope array, so it stays valid for the whole program.
std::span<const CommandSpec> agent_config_commands() {
    return AGENT_CONFIG_COMMANDS;
}

}  // namespace velmo::ruvo
