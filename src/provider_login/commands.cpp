// The login commands as the bridge calls them. Each runs its routine on the calling pool thread.
#include "background/run_blocking.hpp"
#include "lib/command_call.hpp"
#include "provider_login/provider_login.hpp"
#include "ruvo/binary_status.hpp"

namespace velmo::provider_login {

namespace {

#define VELMO_LOGIN_TRY(name, expr) \
    auto name = (expr);             \
    if (!name) return std::unexpected(std::move(name.error()))

CommandReply start_command(CommandCall& call) {
    VELMO_LOGIN_TRY(state, call.state<ProviderLoginState>("state"));
    VELMO_LOGIN_TRY(binary, call.optional_text("binary"));
    VELMO_LOGIN_TRY(provider, call.text("provider"));
    // Checked before the agent is probed, so a bad id never costs a probe.
    if (!is_valid_provider_id(*provider)) return std::unexpected(std::string(INVALID_PROVIDER_TEXT));
    auto agent = ruvo::query_ruvo_in_background(ruvo::RuvoSystem{call.app().environment()}, *binary);
    if (!agent.binary) return std::unexpected(std::string(NO_AGENT_TEXT));
    return to_reply(
        run_blocking([&] { return start_login_process(**state, *agent.binary, *provider); }));
}

CommandReply input_command(CommandCall& call) {
    VELMO_LOGIN_TRY(state, call.state<ProviderLoginState>("state"));
    VELMO_LOGIN_TRY(id, call.text("id"));
    VELMO_LOGIN_TRY(value, call.text("value"));
    return to_reply(run_blocking([&] { return send_login_input(**state, *id, *value); }));
}

CommandReply status_command(CommandCall& call) {
    VELMO_LOGIN_TRY(state, call.state<ProviderLoginState>("state"));
    VELMO_LOGIN_TRY(id, call.text("id"));
    return to_reply(run_blocking([&] { return login_status(**state, *id); }));
}

CommandReply cancel_command(CommandCall& call) {
    VELMO_LOGIN_TRY(state, call.state<ProviderLoginState>("state"));
    VELMO_LOGIN_TRY(id, call.text("id"));
    return to_reply(run_blocking([&] { return cancel_login(**state, *id); }));
}

}  // namespace

std::expected<void, std::string> register_provider_login_commands(CommandTable& table) {
    for (auto [name, handler] : {std::pair{"start_provider_login", &start_command},
                                 std::pair{"provider_login_input", &input_command},
                                 std::pair{"provider_login_status", &status_command},
                                 std::pair{"cancel_provider_login", &cancel_command}}) {
        if (auto added = table.add(name, handler); !added) return added;
    }
    return {};
}

}  // namespace velmo::provider_login
