/*
 * Registers read_dropped_prompt_file as one typed command row. The area fetches the grant table
 * from the call's state under "grants". The handler then passes the argument's path and that table
 * to read_dropped_file, which spends the grant and reads the file.
 */
#include "dropped_files/dropped_files.hpp"
#include "lib/typed_command.hpp"

namespace velmo {

namespace {

contract::Result<std::shared_ptr<DroppedFileGrants>> registered_grants(CommandCall& call) {
    return call.state<DroppedFileGrants>("grants");
}

contract::Result<DroppedPromptFile> read_dropped_prompt_file(
    const std::shared_ptr<DroppedFileGrants>& grants, const DroppedFileArguments& a) {
    // The shared_ptr comes from the state step, so the grant table is dereferenced without a null
    // check here.
    return read_dropped_file(a.path, *grants);
}

// This command reads its argument before its state.
const CommandSpec COMMANDS[] = {
    arguments_row<read_dropped_prompt_file>(
        "read_dropped_prompt_file", CommandArea(registered_grants).arguments_before_state()),
};

}  // namespace

std::span<const CommandSpec> dropped_file_commands() {
    return COMMANDS;
}

}  // namespace velmo
