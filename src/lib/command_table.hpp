#pragma once
// The table of built commands: each area lists its own as CommandSpec rows and the start-up adds
// every area's list (a name whose area is not built is simply absent and answers "Command X not
// found").

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

namespace contract {
class TsTypes;
}
class CommandCall;
class PoisonMutex;

// A command's answer: compact JSON text of the reply on success (the literal "null" for
// commands that answer nothing), or the one error text.
using CommandReply = std::expected<std::string, std::string>;

// A command body. Runs on a pool thread with the invocation; it obtains its parameters through
// the CommandCall in the command's order (the first that fails ends the command with its text),
// runs its work with run_blocking / run_blocking_locked / run_blocking_as (or directly for work
// done in the task) and returns its reply. An escaping exception is answered as a failed
// hand-off.
using CommandHandler = std::function<CommandReply(CommandCall&)>;

// The page-side form of a typed row (lib/typed_command.hpp): the TypeScript type of its
// argument object (empty when it takes none) and of its reply. Read by the build's generator.
struct CommandShape {
    std::string (*arguments)(contract::TsTypes&);
    std::string (*reply)(contract::TsTypes&);
};

// One row of an area's command list: the command's name, its body, the area lock that its work
// holds (taken by `run_locked`, lib/command_call.hpp) or none, and its typed shape (rows made
// by request_row / arguments_row have one).
struct CommandSpec {
    std::string_view name;
    CommandHandler handler;
    PoisonMutex* area_lock = nullptr;
    const CommandShape* shape = nullptr;
};

// A command as the table holds it.
struct RegisteredCommand {
    CommandHandler handler;
    PoisonMutex* area_lock = nullptr;
};

class CommandTable {
  public:
    // Adds a command. Fails with "command `name` is already registered" for a repeated name.
    // Start-up, main thread, before the first dispatch (internally locked all the same).
    std::expected<void, std::string> add(std::string name, CommandHandler handler,
                                         PoisonMutex* area_lock = nullptr);

    // The command registered under exactly these bytes (case-sensitive, no trimming), or nullopt.
    // Any thread.
    std::optional<RegisteredCommand> find(std::string_view name) const;

    // The registered names in byte order. Any thread.
    std::vector<std::string> names() const;

  private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, RegisteredCommand, std::less<>> commands_;
};

// Adds an area's commands in their order. Fails at the first name already registered, with the
// table's text (the commands before it stay added). Start-up, main thread.
std::expected<void, std::string> add_commands(CommandTable& table,
                                              std::span<const CommandSpec> commands);

}  // namespace velmo
