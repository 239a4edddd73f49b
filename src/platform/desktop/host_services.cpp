/*
 * Maps the page's "plugin:" command names to the host services it grants, and reads the arguments
 * of the dialog and open-url commands. Arguments are read through contract::CommandArguments,
 * built from a command name and the raw JSON text, so a bad argument fails with the same text the
 * command layer gives.
 */
#include "platform/desktop/host_services.hpp"

#include "contract/command_arguments.hpp"

namespace velmo::desktop {

// Exact, case-sensitive comparison: a name differing in any character, such as a trailing space,
// gives nullopt.
std::optional<HostService> granted_host_service(std::string_view name) {
    if (name == "plugin:app|name") return HostService::APP_NAME;
    if (name == "plugin:app|version") return HostService::APP_VERSION;
    if (name == "plugin:app|identifier") return HostService::APP_IDENTIFIER;
    if (name == "plugin:dialog|open") return HostService::DIALOG_OPEN;
    if (name == "plugin:dialog|save") return HostService::DIALOG_SAVE;
    if (name == "plugin:opener|open_url") return HostService::OPEN_URL;
    return std::nullopt;
}

std::string not_allowed_text(std::string_view name) {
    return "Command " + std::string(name) + " not allowed by ACL";
}

std::expected<DialogOptions, std::string> read_dialog_options(std::string_view command,
                                                              std::string_view args_json) {
    contract::CommandArguments args{std::string(command),
                                    contract::IpcPayload::json(std::string(args_json))};
    // An error here means `options` was present but malformed; an empty inner value means no
    // record was given, and the defaults are returned below.
    auto read = args.optional_record<contract::DialogOptionsArgs>("options");
    if (!read) return std::unexpected(std::move(read.error()));
    DialogOptions options;
    if (!*read) return options;
    contract::DialogOptionsArgs& given = **read;
    // Each field missing from the record keeps the DialogOptions default: empty title and path,
    // both flags false, no filters.
    options.title = std::move(given.title).value_or("");
    options.directory = given.directory.value_or(false);
    options.multiple = given.multiple.value_or(false);
    options.filters = std::move(given.filters).value_or(std::vector<DialogFilter>{});
    options.default_path = std::move(given.default_path).value_or("");
    return options;
}

std::expected<std::string, std::string> read_open_url_args(std::string_view args_json) {
    // The command is named "open_url" here rather than by its "plugin:" name, so error texts name
    // it that way.
    contract::CommandArguments args{"open_url", contract::IpcPayload::json(std::string(args_json))};
    return args.text("url");
}

}  // namespace velmo::desktop
