// The Node.js probe of the areas that run embedded scripts: which `node` on a PATH is version
// 22 or later. Each area words the outcomes with its own texts.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace velmo::platform {

// Printed by the probe: the executable's path when its major version is 22 or later, else "".
inline constexpr std::string_view NODE22_PROBE_SCRIPT =
    "Number(process.versions.node.split('.')[0]) >= 22 ? process.execPath : ''";

enum class NodeProbeFailure {
    NOT_STARTED,   // no `node` on the PATH, or it could not be started
    TIMED_OUT,     // it ran past the time limit (its tree was killed)
    WATCH_FAILED,  // waiting for it or reading its output failed
};

struct NodeProbeRun {
    ExitStatus status;
    // Its standard output, invalid UTF-8 replaced and White_Space trimmed: the path of a Node.js
    // 22 or later, empty for an older one.
    std::string path;
};

// Runs `node -p NODE22_PROBE_SCRIPT`, found on the PATH of `env`, with `env`, stdin /dev/null
// and both outputs captured, bounded by `time_limit`. Any thread; blocks for the run.
std::expected<NodeProbeRun, NodeProbeFailure> probe_node22(const Environment& env,
                                                           std::chrono::milliseconds time_limit);

}  // namespace velmo::platform
