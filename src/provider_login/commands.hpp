#pragma once
// The provider login area's face: its commands and the state the application manages and shuts
// down on the close path (no area lock: the state holds its own). The rest of the area is inside
// (provider_login/provider_login.hpp); other areas and the application include only this header.

#include <memory>
#include <span>

#include "lib/command_table.hpp"

namespace velmo {
class AppContext;
}

namespace velmo::provider_login {

// The logins of the application (provider_login/provider_login.hpp).
class ProviderLoginState;

// Makes the state from the application's environment and clock and manages it on `app`.
// Start-up, main thread.
std::shared_ptr<ProviderLoginState> manage_provider_login_state(AppContext& app);

// Marks the state as shutting down and stops every login with its tree, under the table lock
// (taken also when an earlier failure left it unusable). Idempotent. Any thread.
void shutdown_provider_logins(ProviderLoginState& state);

// start_provider_login, provider_login_input, provider_login_status and cancel_provider_login,
// for add_commands. Any thread.
std::span<const CommandSpec> provider_login_commands();

}  // namespace velmo::provider_login
