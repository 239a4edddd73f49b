#include "platform/desktop/host_services.hpp"

#include <nlohmann/json.hpp>

namespace velmo::desktop {

namespace {

using nlohmann::json;

std::string invalid(std::string_view command, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(detail);
}

std::optional<json> parse(std::string_view text) {
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<HostService> granted_host_service(std::string_view name) {
    if (name == "plugin:app|name") return HostService::AppName;
    if (name == "plugin:app|version") return HostService::AppVersion;
    if (name == "plugin:app|identifier") return HostService::AppIdentifier;
    if (name == "plugin:dialog|open") return HostService::DialogOpen;
    if (name == "plugin:dialog|save") return HostService::DialogSave;
    if (name == "plugin:opener|open_url") return HostService::OpenUrl;
    return std::nullopt;
}

std::string not_allowed_text(std::string_view name) {
    return "Command " + std::string(name) + " not allowed by ACL";
}

std::expected<DialogOptions, std::string> read_dialog_options(std::string_view command,
                                                              std::string_view args_json) {
    const auto args = parse(args_json);
    if (!args) return std::unexpected(invalid(command, "options", "the arguments are not JSON"));
    DialogOptions options;
    if (!args->is_object() || !args->contains("options") || (*args)["options"].is_null()) {
        return options;
    }
    const json& o = (*args)["options"];
    if (!o.is_object()) return std::unexpected(invalid(command, "options", "expected an object"));
    const auto text = [&](const char* key, std::string& out) -> std::optional<std::string> {
        if (!o.contains(key) || o[key].is_null()) return std::nullopt;
        if (!o[key].is_string())
            return invalid(command, "options", std::string(key) + " must be a string");
        out = o[key].get<std::string>();
        return std::nullopt;
    };
    const auto flag = [&](const char* key, bool& out) -> std::optional<std::string> {
        if (!o.contains(key) || o[key].is_null()) return std::nullopt;
        if (!o[key].is_boolean())
            return invalid(command, "options", std::string(key) + " must be a boolean");
        out = o[key].get<bool>();
        return std::nullopt;
    };
    for (auto error : {text("title", options.title), text("defaultPath", options.default_path),
                       flag("directory", options.directory), flag("multiple", options.multiple)}) {
        if (error) return std::unexpected(*error);
    }
    if (o.contains("filters") && !o["filters"].is_null()) {
        if (!o["filters"].is_array()) {
            return std::unexpected(invalid(command, "options", "filters must be a list"));
        }
        for (const json& f : o["filters"]) {
            if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
                !f.contains("extensions") || !f["extensions"].is_array()) {
                return std::unexpected(
                    invalid(command, "options", "a filter needs a name and a list of extensions"));
            }
            DialogFilter filter{f["name"].get<std::string>(), {}};
            for (const json& e : f["extensions"]) {
                if (!e.is_string()) {
                    return std::unexpected(
                        invalid(command, "options", "extensions must be strings"));
                }
                filter.extensions.push_back(e.get<std::string>());
            }
            options.filters.push_back(std::move(filter));
        }
    }
    return options;
}

std::expected<std::string, std::string> read_open_url_args(std::string_view args_json) {
    const auto args = parse(args_json);
    if (!args || !args->is_object() || !args->contains("url")) {
        return std::unexpected(invalid("open_url", "url", "missing field `url`"));
    }
    if (!(*args)["url"].is_string()) {
        return std::unexpected(invalid("open_url", "url", "expected a string"));
    }
    return (*args)["url"].get<std::string>();
}

}  // namespace velmo::desktop
