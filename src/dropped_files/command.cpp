#include "background/run_blocking.hpp"
#include "dropped_files/dropped_files.hpp"
#include "lib/command_call.hpp"

namespace velmo {

std::expected<void, std::string> register_dropped_file_commands(CommandTable& table) {
    return table.add("read_dropped_prompt_file", [](CommandCall& call) -> CommandReply {
        // This command reads its argument before its state.
        auto path = call.text("path");
        if (!path) return std::unexpected(std::move(path.error()));
        auto grants = call.state<DroppedFileGrants>("grants");
        if (!grants) return std::unexpected(std::move(grants.error()));
        return to_reply(run_blocking([&] { return read_dropped_file(*path, **grants); }));
    });
}

}  // namespace velmo
