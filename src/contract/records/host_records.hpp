#pragma once

// Arguments of the window's own services (`plugin:dialog|open`, `plugin:dialog|save`). Every
// option may be absent or null, which keeps its default. Plain values: any thread, no locks.

#include <optional>
#include <string>
#include <vector>

#include "contract/json.hpp"

namespace velmo::contract {

// One file-type choice of a dialog; extensions without dots, "*" for any.
struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};
constexpr auto json_record(std::type_identity<DialogFilter>) {
    using R = DialogFilter;
    return record<R>("DialogFilter", required_field("name", &R::name),
                     required_field("extensions", &R::extensions));
}

// `options` of the file dialogs. `directory` and `multiple` concern the open dialog only.
struct DialogOptionsArgs {
    std::optional<std::string> title;
    std::optional<bool> directory;
    std::optional<bool> multiple;
    std::optional<std::vector<DialogFilter>> filters;
    std::optional<std::string> default_path;  // a folder, a file, or (save) a bare file name
};
constexpr auto json_record(std::type_identity<DialogOptionsArgs>) {
    using R = DialogOptionsArgs;
    return record<R>("DialogOptions", defaulted_optional_field("title", &R::title),
                     defaulted_optional_field("directory", &R::directory),
                     defaulted_optional_field("multiple", &R::multiple),
                     defaulted_optional_field("filters", &R::filters),
                     defaulted_optional_field("defaultPath", &R::default_path));
}

}  // namespace velmo::contract
