// The router's commands, as typed rows. The key commands read their argument on the command's
// pool thread, then run their work, which holds AUTO_ROUTER_KEY_LOCK only for its steps on the
// key file: a keyring waiting on an unlock prompt never holds up the other two.
// The classifying commands run as their own tasks without a lock, with their own hand-off
// texts; the rankings run under AUTO_ROUTER_BENCHMARKS_LOCK. Those three take the area state
// RouterContext (environment, the application's router settings, clock).
#include "auto_router/auto_router.hpp"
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

const auto ROUTER_KEY_AREA = CommandArea(environment_of);

const CommandSpec COMMANDS[] = {
    arguments_row<status>("get_auto_router_status", ROUTER_KEY_AREA),
    request_row<save_key>("save_auto_router_key", ROUTER_KEY_AREA),
    arguments_row<remove_key>("remove_auto_router_key", ROUTER_KEY_AREA),
};

// The area state of the classifying and rankings commands.
Result<RouterContext> router_context(CommandCall& call) {
    auto settings = call.state<RouterSettings>("settings");
    if (!settings) return std::unexpected(std::move(settings.error()));
    return RouterContext{call.app().environment(), (*settings)->get(), &call.app().clock()};
}

Result<AutoRouteDecision> test_router(const RouterContext& context, const NoArguments&) {
    return test_router_connection(context);
}

Result<BenchmarkReply> benchmarks(const RouterContext& context,
                                  const contract::BenchmarkArguments& arguments) {
    return load_benchmark_rankings(context,
                                   arguments.request ? arguments.request->refresh : std::nullopt);
}

const auto ROUTER_AREA = CommandArea(router_context);

const CommandSpec CLASSIFICATION_COMMANDS[] = {
    request_row<classify_prompt>("classify_auto_prompt",
                                 ROUTER_AREA.own_task(CLASSIFY_TASK_FAILED)),
    arguments_row<test_router>("test_auto_router", ROUTER_AREA.own_task(TEST_TASK_FAILED)),
    arguments_row<benchmarks>("get_auto_router_benchmarks",
                              ROUTER_AREA.locked_by(AUTO_ROUTER_BENCHMARKS_LOCK)),
};

}  // namespace

std::span<const CommandSpec> router_key_commands() {
    return COMMANDS;
}

std::span<const CommandSpec> classification_commands() {
    return CLASSIFICATION_COMMANDS;
}

}  // namespace velmo::auto_router
