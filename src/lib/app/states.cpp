#include "dropped_files/dropped_files.hpp"
#include "lib/app/app.hpp"
#include "lib/app_context.hpp"
#include "parallel/parallel.hpp"
#include "provider_login/provider_login.hpp"
#include "ruvo/commands.hpp"
#include "usage/usage.hpp"

namespace velmo::app {

std::expected<SharedStates, std::string> manage_shared_states(AppContext& app,
                                                              ShutdownHooks& hooks) {
    auto ruvo_state = ruvo::manage_ruvo_process_state(app);
    if (!ruvo_state) return std::unexpected(std::move(ruvo_state.error()));
    hooks.add("agent runtimes", [state = *ruvo_state] { state->shutdown(); });
    auto grants = std::make_shared<DroppedFileGrants>();
    app.manage(grants);
    usage::manage_usage_state(app);
    auto logins = provider_login::manage_provider_login_state(app);
    // A login passes credentials through us: none may outlive the application.
    hooks.add("provider logins", [logins] { provider_login::shutdown_provider_logins(*logins); });
    // A Builder round must not change the repository after the window is gone: its host stops
    // at its next poll and its cancelled result becomes the receipt.
    auto rounds = parallel::manage_parallel_runner_state(app);
    hooks.add("builder rounds", [rounds] { parallel::cancel_running_rounds(*rounds); });
    return SharedStates{*ruvo_state, grants};
}

}  // namespace velmo::app
