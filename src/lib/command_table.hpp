#pragma once
// The table of built commands: each area adds its own at start-up (a name whose area is not
// built is simply absent and answers "Command X not found").

#include <expected>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class CommandCall;

// A command's answer: compact JSON text of the reply on success (the literal "null" for
// commands that answer nothing), or the one error text.
using CommandReply = std::expected<std::string, std::string>;

// A command body. Runs on a pool thread with the invocation; it obtains its parameters through
// the CommandCall in the command's order (the first that fails ends the command with its text),
// runs its work with run_blocking / run_blocking_locked / run_blocking_as (or directly for work
// done in the task) and returns its reply. An escaping exception is answered as a failed
// hand-off.
using CommandHandler = std::function<CommandReply(CommandCall&)>;

class CommandTable {
  public:
    // Adds a command. Fails with "command `name` is already registered" for a repeated name.
    // Start-up, main thread, before the first dispatch (internally locked all the same).
    std::expected<void, std::string> add(std::string name, CommandHandler handler);

    // The handler registered under exactly these bytes (case-sensitive, no trimming), or an
    // empty handler. Any thread.
    CommandHandler find(std::string_view name) const;

    // The registered names in byte order. Any thread.
    std::vector<std::string> names() const;

  private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, CommandHandler, std::less<>> handlers_;
};

}  // namespace velmo
