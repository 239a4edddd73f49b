/*
 * A name-keyed command registry behind a shared mutex: registration takes the exclusive lock,
 * while lookups and name listing share it. add_commands registers an area's rows in order through
 * add and stops at the first duplicate.
 */
#include "lib/command_table.hpp"

#include <mutex>

namespace velmo {

std::expected<void, std::string> CommandTable::add(std::string name, CommandHandler handler,
                                                   PoisonMutex* area_lock) {
    std::unique_lock lock(mutex_);
    // A repeated name is refused; the handler registered earlier stays in place.
    if (commands_.contains(name)) {
        return std::unexpected("command `" + name + "` is already registered");
    }
    commands_.emplace(std::move(name), RegisteredCommand{std::move(handler), area_lock});
    return {};
}

std::optional<RegisteredCommand> CommandTable::find(std::string_view name) const {
    std::shared_lock lock(mutex_);
    auto found = commands_.find(name);
    if (found == commands_.end()) return std::nullopt;
    // Returns a copy of the entry, so the caller can run its handler after the shared lock is
    // released.
    return found->second;
}

std::vector<std::string> CommandTable::names() const {
    std::shared_lock lock(mutex_);
    std::vector<std::string> names;
    names.reserve(commands_.size());
    for (const auto& [name, command] : commands_) names.push_back(name);
    return names;
}

std::expected<void, std::string> add_commands(CommandTable& table,
                                              std::span<const CommandSpec> commands) {
    for (const CommandSpec& command : commands) {
        auto added = table.add(std::string(command.name), command.handler, command.area_lock);
        if (!added) return added;
    }
    return {};
}

}  // namespace velmo
