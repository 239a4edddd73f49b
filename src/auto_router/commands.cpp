// The key commands: each reads its argument on the command's pool thread (an argument error
// takes no lock), then runs its work under AUTO_ROUTER_KEY_LOCK, the area lock of its row.
#include "auto_router/auto_router.hpp"
#include "background/area_locks.hpp"
#include "lib/command_call.hpp"
#include "platform/key_protector.hpp"

namespace velmo::auto_router {

namespace {

CommandReply get_auto_router_status(CommandCall& call) {
    const platform::Environment& env = call.app().environment();
    return run_locked(call, [&] { return router_key_status(env); });
}

CommandReply save_auto_router_key(CommandCall& call) {
    VELMO_TRY(request, call.record<contract::RouterKeyRequest>("request"));
    const platform::Environment& env = call.app().environment();
    auto reply = run_locked(call, [&] { return save_router_key(env, request->key); });
    platform::wipe_secret(request->key);
    return reply;
}

CommandReply remove_auto_router_key(CommandCall& call) {
    const platform::Environment& env = call.app().environment();
    return run_locked(call, [&] { return remove_router_key(env); });
}

const CommandSpec COMMANDS[] = {
    {"get_auto_router_status", get_auto_router_status, &AUTO_ROUTER_KEY_LOCK},
    {"save_auto_router_key", save_auto_router_key, &AUTO_ROUTER_KEY_LOCK},
    {"remove_auto_router_key", remove_auto_router_key, &AUTO_ROUTER_KEY_LOCK},
};

}  // namespace

std::span<const CommandSpec> router_key_commands() {
    return COMMANDS;
}

}  // namespace velmo::auto_router
