/*
 * Builds the host's "state not managed" error text and constructs a CommandCall, which hands the
 * command name and payload to its CommandArguments base and keeps the app, page and area lock.
 */
#include "lib/command_call.hpp"

namespace velmo {

std::string state_not_managed_text(std::string_view command, std::string_view parameter) {
    std::string text = "state not managed for field `";
    text += parameter;
    text += "` on command `";
    text += command;
    text += "`. You must call `.manage()` before using this command";
    return text;
}

CommandCall::CommandCall(AppContext& app, std::string command, IpcPayload payload,
                         std::uint64_t page, PoisonMutex* area_lock)
    : contract::CommandArguments(std::move(command), std::move(payload)),
      app_(app),
      page_(page),
      area_lock_(area_lock) {}

}  // namespace velmo
