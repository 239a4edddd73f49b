#include "app/app.hpp"
#include "auto_router/commands.hpp"
#include "browser/commands.hpp"
#include "catalog/commands.hpp"
#include "dropped_files/commands.hpp"
#include "files/commands.hpp"
#include "lib/app_context.hpp"
#include "mcp/commands.hpp"
#include "parallel/commands.hpp"
#include "pipelines/commands.hpp"
#include "provider_login/commands.hpp"
#include "ruvo/commands.hpp"
#include "ruvo_installer/commands.hpp"
#include "skills/commands.hpp"
#include "usage/commands.hpp"

namespace velmo::app {

std::expected<SharedStates, std::string> manage_shared_states(AppContext& app,
                                                              ShutdownHooks& hooks) {
    auto ruvo_state = ruvo::manage_ruvo_process_state(app);
    if (!ruvo_state) return std::unexpected(std::move(ruvo_state.error()));
    hooks.add("agent runtimes", [state = *ruvo_state] { ruvo::shutdown_ruvo_processes(*state); });
    auto grants = manage_dropped_file_grants(app);
    usage::manage_usage_state(app);
    auto_router::manage_router_settings(app);
    auto logins = provider_login::manage_provider_login_state(app);
    // A login passes credentials through us: none may outlive the application.
    hooks.add("provider logins", [logins] { provider_login::shutdown_provider_logins(*logins); });
    // A Builder round must not change the repository after the window is gone: its host stops
    // at its next poll and its cancelled result becomes the receipt.
    auto rounds = parallel::manage_parallel_runner_state(app);
    hooks.add("builder rounds", [rounds] { parallel::cancel_running_rounds(*rounds); });
    // A browser holds the project's cookies: none may outlive the application.
    auto browsers = browser::manage_managed_browser_state(app);
    hooks.add("managed browsers", [browsers] { browser::stop_managed_browsers(*browsers); });
    return SharedStates{*ruvo_state, grants};
}

std::span<const std::span<const CommandSpec>> area_command_lists() {
    // The commands of the built areas, one list per area.
    static const std::span<const CommandSpec> areas[] = {
        dropped_file_commands(),
        catalog::catalog_commands(),
        catalog::session_commands(),
        catalog::import_commands(),
        ruvo::ruvo_commands(),
        ruvo::agent_config_commands(),
        ruvo_installer::installer_commands(),
        pipelines::pipeline_commands(),
        skills::skill_commands(),
        mcp::mcp_commands(),
        parallel::parallel_commands(),
        auto_router::router_key_commands(),
        auto_router::classification_commands(),
        provider_login::provider_login_commands(),
        usage::usage_commands(),
        files::file_commands(),
        browser::browser_commands(),
    };
    return areas;
}

std::expected<SharedStates, std::string> register_application(AppContext& app,
                                                              ShutdownHooks& hooks) {
    auto states = manage_shared_states(app, hooks);
    if (!states) return std::unexpected(std::move(states.error()));
    for (std::span<const CommandSpec> commands : area_command_lists()) {
        auto added = add_commands(app.commands(), commands);
        if (!added) return std::unexpected(std::move(added.error()));
    }
    return states;
}

}  // namespace velmo::app
