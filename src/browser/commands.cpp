// The managed browser's command, as a typed row, and its state: the arguments record read on the
// command's pool thread, then the state, then the work in its own task whose failed join answers
// the pool's cause alone.
#include "browser/browser.hpp"
#include "lib/typed_command.hpp"

namespace velmo::browser {

namespace {

// The area state of the row: the application's environment and the managed browsers, held for
// the action's length.
struct BrowserArea {
    const platform::Environment* environment;
    std::shared_ptr<ManagedBrowserState> state;
};

Result<BrowserArea> browser_area_of(CommandCall& call) {
    VELMO_TRY(state, call.state<ManagedBrowserState>("state"));
    return BrowserArea{&call.app().environment(), std::move(*state)};
}

Result<Value> browser_action(const BrowserArea& area,
                             const contract::ManagedBrowserActionArgs& args) {
    const BrowserLaunch launch{*area.environment, *area.state};
    return run_managed_browser_action(launch, args.root, args.action, args.args);
}

const CommandSpec COMMANDS[] = {
    arguments_row<browser_action>(
        "managed_browser_action",
        CommandArea(browser_area_of).arguments_before_state().own_task("")),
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

std::span<const CommandSpec> browser_commands() {
    return COMMANDS;
}

}  // namespace velmo::browser
