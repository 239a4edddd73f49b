// get_vendor_usage as the bridge calls it.
#include "background/run_blocking.hpp"
#include "lib/command_call.hpp"
#include "usage/usage.hpp"

namespace velmo::usage {

namespace {

CommandReply vendor_usage_command(CommandCall& call) {
    auto state = call.state<UsageState>("state");
    if (!state) return std::unexpected(std::move(state.error()));
    auto binary = call.optional_text("binary");
    if (!binary) return std::unexpected(std::move(binary.error()));
    auto force = call.optional_boolean("force");
    if (!force) return std::unexpected(std::move(force.error()));
    UsageSystem system{ruvo::RuvoSystem{call.app().environment()}, call.app().clock()};
    return to_reply(run_blocking_as(USAGE_TASK_FAILED_PREFIX, [&] {
        return query_vendor_usage(**state, system, *binary, force->value_or(false));
    }));
}

}  // namespace

std::expected<void, std::string> register_usage_commands(CommandTable& table) {
    return table.add("get_vendor_usage", vendor_usage_command);
}

}  // namespace velmo::usage
