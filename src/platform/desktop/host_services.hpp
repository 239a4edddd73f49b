// The host services the page may call by "plugin:" names, and the reading of their arguments
// (through the command layer's argument reader, so they fail with the same texts). Pure; any
// thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/records/host_records.hpp"

namespace velmo::desktop {

inline constexpr std::string_view PRODUCT_NAME = "Velmo";
inline constexpr std::string_view APP_VERSION = "0.8.8";
inline constexpr std::string_view APP_IDENTIFIER = "app.velmo.desktop";

enum class HostService {
    APP_NAME,
    APP_VERSION,
    APP_IDENTIFIER,
    DIALOG_OPEN,
    DIALOG_SAVE,
    OPEN_URL
};

// The granted service a "plugin:" name stands for; nullopt for every other name, which is
// refused with not_allowed_text().
std::optional<HostService> granted_host_service(std::string_view name);

// "Command <name> not allowed by ACL"
std::string not_allowed_text(std::string_view name);

using contract::DialogFilter;

struct DialogOptions {
    std::string title;
    bool directory = false;  // open only: pick folders
    bool multiple = false;   // open only: the reply is a list
    std::vector<DialogFilter> filters;
    std::string default_path;  // a folder, a file, or (save) a bare file name
};

// Reads `{options: {title?, directory?, multiple?, filters?: [{name, extensions}], defaultPath?}}`;
// absent or null options give the defaults. Fails with the host's argument text for `options`.
std::expected<DialogOptions, std::string> read_dialog_options(std::string_view command,
                                                              std::string_view args_json);

// Reads `{url}` (command "open_url"). Fails with the host's argument text for `url`.
std::expected<std::string, std::string> read_open_url_args(std::string_view args_json);

}  // namespace velmo::desktop
