// The login commands, as typed rows over the login table. Each runs its routine on the calling
// pool thread.
#include "contract/records/provider_records.hpp"
#include "lib/typed_command.hpp"
#include "provider_login/provider_login.hpp"
#include "ruvo/binary_status.hpp"

namespace velmo::provider_login {

namespace {

using namespace velmo::contract;

// The login table, and the environment where the agent is looked for.
struct LoginState {
    std::shared_ptr<ProviderLoginState> logins;
    platform::Environment env;
};

Result<LoginState> login_state_of(CommandCall& call) {
    VELMO_TRY(state, call.state<ProviderLoginState>("state"));
    return LoginState{*state, call.app().environment()};
}

Result<ProviderLoginStatus> start(const LoginState& state, const StartLoginArguments& a) {
    // Checked before the agent is probed, so a bad id never costs a probe.
    if (!is_valid_provider_id(a.provider))
        return std::unexpected(std::string(INVALID_PROVIDER_TEXT));
    auto agent = ruvo::query_ruvo_in_background(ruvo::RuvoSystem{state.env}, a.binary);
    if (!agent.binary) return std::unexpected(std::string(NO_AGENT_TEXT));
    return start_login_process(*state.logins, *agent.binary, a.provider);
}

Result<ProviderLoginStatus> input(const LoginState& state, const LoginInputArguments& a) {
    return send_login_input(*state.logins, a.id, a.value);
}

Result<ProviderLoginStatus> status(const LoginState& state, const LoginIdArguments& a) {
    return login_status(*state.logins, a.id);
}

Result<void> cancel(const LoginState& state, const LoginIdArguments& a) {
    return cancel_login(*state.logins, a.id);
}

constexpr auto LOGIN_AREA = CommandArea(login_state_of);

const CommandSpec COMMANDS[] = {
    arguments_row<start>("start_provider_login", LOGIN_AREA),
    arguments_row<input>("provider_login_input", LOGIN_AREA),
    arguments_row<status>("provider_login_status", LOGIN_AREA),
    arguments_row<cancel>("cancel_provider_login", LOGIN_AREA),
};

}  // namespace

std::span<const CommandSpec> provider_login_commands() {
    return COMMANDS;
}

}  // namespace velmo::provider_login
