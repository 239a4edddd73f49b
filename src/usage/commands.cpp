// get_vendor_usage as the bridge calls it.
#include "background/run_blocking.hpp"
#include "lib/command_call.hpp"
#include "usage/usage.hpp"

namespace velmo::usage {

namespace {

CommandReply vendor_usage_command(CommandCall& call) {
    VELMO_TRY(state, call.state<UsageState>("state"));
    VELMO_TRY(binary, call.optional_text("binary"));
    VELMO_TRY(force, call.optional_boolean("force"));
    UsageSystem system{ruvo::RuvoSystem{call.app().environment()}, call.app().clock()};
    return to_reply(run_blocking_as(USAGE_TASK_FAILED_PREFIX, [&] {
        return query_vendor_usage(**state, system, *binary, force->value_or(false));
    }));
}

const CommandSpec COMMANDS[] = {
    {"get_vendor_usage", vendor_usage_command},
};

}  // namespace

std::span<const CommandSpec> usage_commands() {
    return COMMANDS;
}

}  // namespace velmo::usage
