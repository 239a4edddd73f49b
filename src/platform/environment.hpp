// Read-only snapshot of the environment, taken once at start-up and passed to whoever needs it,
// so that nothing calls getenv/setenv at run time (setenv races with threads) and tests can
// supply their own variables.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::platform {

class Environment {
  public:
    using Map = std::map<std::string, std::string, std::less<>>;

    // An empty environment with no account home folder.
    Environment() = default;
    // For tests and derived environments: exactly these variables; `account_home` stands for
    // the home folder of the user's account entry (used only when HOME is unset or empty).
    // Spell the map out, Environment(Environment::Map{{"HOME", "/h"}}): a bare braced single
    // pair is ambiguous with the copy constructor.
    explicit Environment(Map vars, std::optional<std::filesystem::path> account_home = {});

    // Copies `environ` and the account entry's home folder (getpwuid_r). Call on the main
    // thread at start-up, before other threads exist. Never fails.
    static Environment from_process();

    // The value of `name`, or nullopt when unset. An empty value is returned as "".
    // Any thread (the object is immutable).
    std::optional<std::string> get(std::string_view name) const;

    // The home folder: HOME when set and non-empty, else the account entry's home folder.
    // Fails with "home folder is unknown" when neither exists. Any thread.
    std::expected<std::filesystem::path, std::string> home_dir() const;

    // A copy with `added` set (overriding) and `removed` unset; removal wins over addition.
    Environment with_changes(const Map& added, const std::vector<std::string>& removed) const;

    // "NAME=value" entries in name order, as a child's envp. Any thread.
    std::vector<std::string> to_envp() const;

    const Map& vars() const noexcept { return vars_; }

  private:
    Map vars_;
    std::optional<std::filesystem::path> account_home_;
};

}  // namespace velmo::platform
