/*
 * Finds `node` on the PATH of the given environment and runs the version-22 probe script with it
 * under a time limit. The capture's outcome becomes either one of the probe's failures or the exit
 * status with the trimmed printed path.
 */
#include "platform/node_probe.hpp"

#include "text/unicode.hpp"

namespace velmo::platform {

std::expected<NodeProbeRun, NodeProbeFailure> probe_node22(const Environment& env,
                                                           std::chrono::milliseconds time_limit) {
    auto node = find_program("node", env);
    if (!node) return std::unexpected(NodeProbeFailure::NOT_STARTED);
    Command probe;
    probe.program = node->string();
    probe.args = {"-p", std::string(NODE22_PROBE_SCRIPT)};
    probe.env = env;
    CaptureLimits limits;
    limits.time_limit = time_limit;
    auto run = run_capture_staged(probe, limits);
    if (!run) {
        // A failure while starting is NOT_STARTED; any later failure, in watching or reading, is
        // WATCH_FAILED.
        return std::unexpected(run.error().stage == CaptureStage::START
                                   ? NodeProbeFailure::NOT_STARTED
                                   : NodeProbeFailure::WATCH_FAILED);
    }
    if (run->timed_out) return std::unexpected(NodeProbeFailure::TIMED_OUT);
    const std::string decoded = text::to_valid_utf8(run->stdout_text);
    return NodeProbeRun{run->status, std::string(text::trim_white_space(decoded))};
}

}  // namespace velmo::platform
