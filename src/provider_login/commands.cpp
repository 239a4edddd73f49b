// The login commands as the bridge calls them. Each runs its routine on the calling pool thread.
#include "lib/command_call.hpp"
#include "provider_login/provider_login.hpp"
#include "ruvo/binary_status.hpp"

namespace velmo::provider_login {

namespace {

CommandReply start_command(CommandCall& call) {
    VELMO_TRY(state, call.state<ProviderLoginState>("state"));
    VELMO_TRY(binary, call.optional_text("binary"));
    VELMO_TRY(provider, call.text("provider"));
    // Checked before the agent is probed, so a bad id never costs a probe.
    if (!is_valid_provider_id(*provider))
        return std::unexpected(std::string(INVALID_PROVIDER_TEXT));
    auto agent =
        ruvo::query_ruvo_in_background(ruvo::RuvoSystem{call.app().environment()}, *binary);
    if (!agent.binary) return std::unexpected(std::string(NO_AGENT_TEXT));
    return run_locked(call, [&] { return start_login_process(**state, *agent.binary, *provider); });
}

CommandReply input_command(CommandCall& call) {
    VELMO_TRY(state, call.state<ProviderLoginState>("state"));
    VELMO_TRY(id, call.text("id"));
    VELMO_TRY(value, call.text("value"));
    return run_locked(call, [&] { return send_login_input(**state, *id, *value); });
}

CommandReply status_command(CommandCall& call) {
    VELMO_TRY(state, call.state<ProviderLoginState>("state"));
    VELMO_TRY(id, call.text("id"));
    return run_locked(call, [&] { return login_status(**state, *id); });
}

CommandReply cancel_command(CommandCall& call) {
    VELMO_TRY(state, call.state<ProviderLoginState>("state"));
    VELMO_TRY(id, call.text("id"));
    return run_locked(call, [&] { return cancel_login(**state, *id); });
}

const CommandSpec COMMANDS[] = {
    {"start_provider_login", start_command},
    {"provider_login_input", input_command},
    {"provider_login_status", status_command},
    {"cancel_provider_login", cancel_command},
};

}  // namespace

std::span<const CommandSpec> provider_login_commands() {
    return COMMANDS;
}

}  // namespace velmo::provider_login
