// The key commands, as typed rows: each reads its argument on the command's pool thread (an
// argument error takes no lock), then runs its work under AUTO_ROUTER_KEY_LOCK.
#include "auto_router/auto_router.hpp"
#include "background/area_locks.hpp"
#include "lib/typed_command.hpp"
#include "platform/key_protector.hpp"

namespace velmo::auto_router {

namespace {

Result<platform::Environment> environment_of(CommandCall& call) {
    return call.app().environment();
}

Result<AutoRouterStatus> status(const platform::Environment& env, const NoArguments&) {
    return router_key_status(env);
}

// The key leaves memory once sealed, whatever the outcome.
Result<AutoRouterStatus> save_key(const platform::Environment& env,
                                  contract::RouterKeyRequest& request) {
    auto saved = save_router_key(env, request.key);
    platform::wipe_secret(request.key);
    return saved;
}

Result<AutoRouterStatus> remove_key(const platform::Environment& env, const NoArguments&) {
    return remove_router_key(env);
}

const auto ROUTER_KEY_AREA = CommandArea(environment_of).locked_by(AUTO_ROUTER_KEY_LOCK);

const CommandSpec COMMANDS[] = {
    arguments_row<status>("get_auto_router_status", ROUTER_KEY_AREA),
    request_row<save_key>("save_auto_router_key", ROUTER_KEY_AREA),
    arguments_row<remove_key>("remove_auto_router_key", ROUTER_KEY_AREA),
};

}  // namespace

std::span<const CommandSpec> router_key_commands() {
    return COMMANDS;
}

}  // namespace velmo::auto_router
