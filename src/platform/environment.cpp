/*
 * Builds and queries an immutable environment snapshot. from_process copies environ and looks up
 * the account's home folder once, and the accessors afterwards read only the stored values.
 * with_changes derives new snapshots, and to_envp renders one for a child process.
 */
#include "platform/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace velmo::platform {

namespace {

std::optional<std::filesystem::path> account_home_dir() {
    // sysconf may report no limit, hence the 16 KiB start. Each ERANGE doubles the buffer up to 1
    // MiB, and past that the lookup gives up with nullopt.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (true) {
        int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An error, a missing entry, or an empty home field all count as no account home.
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0')
            return std::nullopt;
        return std::filesystem::path(found->pw_dir);
    }
}

}  // namespace

Environment::Environment(Map vars, std::optional<std::filesystem::path> account_home)
    : vars_(std::move(vars)), account_home_(std::move(account_home)) {}

Environment Environment::from_process() {
    Map vars;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        auto eq = text.find('=');
        // Entries without '=' are malformed; the first of duplicate names wins, as getenv does.
        if (eq == std::string_view::npos || eq == 0) continue;
        vars.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return Environment(std::move(vars), account_home_dir());
}

std::optional<std::string> Environment::get(std::string_view name) const {
    auto it = vars_.find(name);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
}

std::expected<std::filesystem::path, std::string> Environment::home_dir() const {
    // An empty HOME counts as unset and falls through to the account home.
    if (auto home = get("HOME"); home && !home->empty()) return std::filesystem::path(*home);
    if (account_home_) return *account_home_;
    return std::unexpected(std::string("home folder is unknown"));
}

Environment Environment::with_changes(const Map& added,
                                      const std::vector<std::string>& removed) const {
    Environment copy = *this;
    for (const auto& [name, value] : added) copy.vars_.insert_or_assign(name, value);
    // Removal runs after addition, so adding and removing the same name leaves it unset.
    for (const auto& name : removed) {
        if (auto it = copy.vars_.find(name); it != copy.vars_.end()) copy.vars_.erase(it);
    }
    return copy;
}

std::vector<std::string> Environment::to_envp() const {
    std::vector<std::string> out;
    out.reserve(vars_.size());
    // std::map iterates in name order, which gives the envp its sorted order.
    for (const auto& [name, value] : vars_) out.push_back(name + "=" + value);
    return out;
}

}  // namespace velmo::platform
