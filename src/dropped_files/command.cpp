#include "dropped_files/dropped_files.hpp"
#include "lib/command_call.hpp"

namespace velmo {

namespace {

CommandReply read_dropped_prompt_file(CommandCall& call) {
    // This command reads its argument before its state.
    VELMO_TRY(path, call.text("path"));
    VELMO_TRY(grants, call.state<DroppedFileGrants>("grants"));
    return run_locked(call, [&] { return read_dropped_file(*path, **grants); });
}

const CommandSpec COMMANDS[] = {
    {"read_dropped_prompt_file", read_dropped_prompt_file},
};

}  // namespace

std::span<const CommandSpec> dropped_file_commands() {
    return COMMANDS;
}

}  // namespace velmo
