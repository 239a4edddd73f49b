// The managed browser's command and its state: the arguments record read on the command's pool
// thread, the work in its own task whose failed join answers the pool's cause alone.
#include "browser/browser.hpp"
#include "lib/command_call.hpp"

namespace velmo::browser {

namespace {

CommandReply run_managed_browser_action_command(CommandCall& call) {
    VELMO_TRY(root, call.text("root"));
    VELMO_TRY(action, call.text("action"));
    VELMO_TRY(args, call.optional_value("args"));
    const contract::ManagedBrowserActionArgs arguments{std::move(*root), std::move(*action),
                                                       std::move(*args)};
    return to_reply(
        run_blocking_as("", [&] { return managed_browser_action(call.app(), arguments); }));
}

const CommandSpec COMMANDS[] = {
    {"managed_browser_action", run_managed_browser_action_command},
};

}  // namespace

std::shared_ptr<ManagedBrowserState> manage_managed_browser_state(AppContext& app) {
    auto state = std::make_shared<ManagedBrowserState>();
    if (!app.manage(state)) return app.state<ManagedBrowserState>();
    return state;
}

void stop_managed_browsers(ManagedBrowserState& state, std::chrono::milliseconds grace) {
    state.hosts.stop_all(grace);
}

Result<Value> managed_browser_action(AppContext& app,
                                     const contract::ManagedBrowserActionArgs& args) {
    auto state = app.state<ManagedBrowserState>();
    if (!state) return std::unexpected(state_not_managed_text("managed_browser_action", "state"));
    const BrowserLaunch launch{app.environment(), *state};
    return run_managed_browser_action(launch, args.root, args.action, args.args);
}

std::span<const CommandSpec> browser_commands() {
    return COMMANDS;
}

}  // namespace velmo::browser
