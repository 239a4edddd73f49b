// The application's per-user folders and its private temporary folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/environment.hpp"
#include "platform/fd.hpp"

namespace velmo::platform {

inline constexpr std::string_view APP_IDENTIFIER = "app.velmo.desktop";

struct AppPaths {
    // Both data folders are $XDG_DATA_HOME/app.velmo.desktop (the variable counts only when it
    // is an absolute path), else <home>/.local/share/app.velmo.desktop. Linux has one data
    // folder where other systems keep a roaming and a local one.
    std::filesystem::path roaming_data_dir;
    std::filesystem::path local_data_dir;
    // $XDG_CACHE_HOME/app.velmo.desktop (absolute only), else <home>/.cache/app.velmo.desktop.
    std::filesystem::path cache_dir;
    // Where private temporary items go: $XDG_RUNTIME_DIR/app.velmo.desktop when that variable
    // is an absolute path, else <cache_dir>/tmp. Not created here: see ensure_private_temp_dir.
    std::filesystem::path private_temp_dir;

    // Computes the folders from `env` without touching the disk. Fails only when a needed
    // variable is missing and the home folder is unknown (the text of home_dir()). Any thread.
    static std::expected<AppPaths, std::string> from_environment(const Environment& env);
};

// The folder that holds the per-user data of applications: $XDG_DATA_HOME when it is an
// absolute path, else <home>/.local/share. Fails with the text of home_dir(). Any thread.
std::expected<std::filesystem::path, std::string> user_data_base_dir(const Environment& env);

// Creates `paths.private_temp_dir` (and missing parents) if needed, with mode 0700, and checks
// that it is a real folder (not a symlink) owned by this user and not open to others; returns
// the folder. Fails with a text naming the folder and the cause. Any thread.
std::expected<std::filesystem::path, std::string> ensure_private_temp_dir(const AppPaths& paths);

struct PrivateFile {
    UniqueFd fd;
    std::filesystem::path path;
};

// Creates a new file `<dir>/<prefix><random><suffix>` exclusively (O_CREAT|O_EXCL|O_NOFOLLOW),
// mode 0600, with 128 random bits in the name so it cannot be guessed; returns it open for
// reading and writing. Fails with a text naming the folder and the cause. Any thread.
std::expected<PrivateFile, std::string> create_private_file(const std::filesystem::path& dir,
                                                            std::string_view prefix,
                                                            std::string_view suffix = {});

// Creates a new folder `<dir>/<prefix><random>` exclusively with mode 0700 and returns it.
// Fails with a text naming the folder and the cause. Any thread.
std::expected<std::filesystem::path, std::string> create_private_dir(
    const std::filesystem::path& dir, std::string_view prefix);

}  // namespace velmo::platform
