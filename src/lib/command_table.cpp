#include "lib/command_table.hpp"

#include <mutex>

namespace velmo {

std::expected<void, std::string> CommandTable::add(std::string name, CommandHandler handler) {
    std::unique_lock lock(mutex_);
    if (handlers_.contains(name)) {
        return std::unexpected("command `" + name + "` is already registered");
    }
    handlers_.emplace(std::move(name), std::move(handler));
    return {};
}

CommandHandler CommandTable::find(std::string_view name) const {
    std::shared_lock lock(mutex_);
    auto found = handlers_.find(name);
    if (found == handlers_.end()) return {};
    return found->second;
}

std::vector<std::string> CommandTable::names() const {
    std::shared_lock lock(mutex_);
    std::vector<std::string> names;
    names.reserve(handlers_.size());
    for (const auto& [name, handler] : handlers_) names.push_back(name);
    return names;
}

}  // namespace velmo
