// get_vendor_usage as a typed row: its own task, with its own hand-off text.
#include "contract/records/usage_records.hpp"
#include "lib/typed_command.hpp"
#include "usage/usage.hpp"

namespace velmo::usage {

namespace {

// The cache of results and the agent it asks.
struct UsageCommandState {
    std::shared_ptr<UsageState> cache;
    UsageSystem system;
};

Result<UsageCommandState> usage_state_of(CommandCall& call) {
    VELMO_TRY(state, call.state<UsageState>("state"));
    return UsageCommandState{
        *state, UsageSystem{ruvo::RuvoSystem{call.app().environment()}, call.app().clock()}};
}

Result<VendorUsageResult> vendor_usage(const UsageCommandState& state,
                                       const contract::VendorUsageArguments& a) {
    return query_vendor_usage(*state.cache, state.system, a.binary, a.force.value_or(false));
}

const CommandSpec COMMANDS[] = {
    arguments_row<vendor_usage>("get_vendor_usage",
                                CommandArea(usage_state_of).own_task(USAGE_TASK_FAILED_PREFIX)),
};

}  // namespace

std::span<const CommandSpec> usage_commands() {
    return COMMANDS;
}

}  // namespace velmo::usage
