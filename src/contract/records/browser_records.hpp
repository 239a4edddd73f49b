#pragma once

// The managed browser's command arguments, the body it sends to a browser host and the host's
// runtime record as the command reads it. Plain values: any thread, no locks.

#include <optional>
#include <string>

#include "contract/json.hpp"

namespace velmo::contract {

// Arguments of `managed_browser_action`. `args` may be any value; absent or null gives the host
// an empty object.
struct ManagedBrowserActionArgs {
    std::string root;
    std::string action;
    std::optional<Value> args;
};
constexpr auto json_record(std::type_identity<ManagedBrowserActionArgs>) {
    using R = ManagedBrowserActionArgs;
    return record<R>("ManagedBrowserActionArgs", required_field("root", &R::root),
                     required_field("action", &R::action), optional_field("args", &R::args));
}

// The reply of `managed_browser_action` is the host's own JSON object (a page snapshot, or
// `running` false after "stop") with `mcpCommand` (the node path) and `mcpArgs` (the MCP
// server's script, "--runtime" and the project's runtime.json) set in it: an untyped Value.

// What the command sends to a browser host.
struct BrowserActionRequest {
    std::string action;
    Value args;
};
constexpr auto json_record(std::type_identity<BrowserActionRequest>) {
    using R = BrowserActionRequest;
    return record<R>("BrowserActionRequest", required_field("action", &R::action),
                     required_field("args", &R::args));
}

}  // namespace velmo::contract
