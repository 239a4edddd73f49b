// The host process: the Node.js probe, one run of the host entry with the round on its stdin,
// and the redaction of what the host says on failure.
#include "parallel/host.hpp"

#include "platform/node_probe.hpp"
#include "platform/process.hpp"
#include "text/unicode.hpp"

namespace velmo::parallel {

namespace fs = std::filesystem;

namespace {

// Replaces, left to right, each occurrence of `start` and the token after it (up to the next
// white space) by `keep` + SECRET_MARK; `keep` is what stays of the match. A value that is
// already the mark stays, so that a second pass (the runner redacts host errors again) does not
// mask the mark's own first word.
std::string mask_tokens(const std::string& text, std::string_view start, std::string_view keep,
                        std::size_t token_from) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (true) {
        std::size_t found = text.find(start, at);
        if (found == std::string::npos) break;
        const std::size_t value = found + token_from;
        if (std::string_view(text).substr(value).starts_with(SECRET_MARK)) {
            out.append(text, at, value + SECRET_MARK.size() - at);
            at = value + SECRET_MARK.size();
            continue;
        }
        std::size_t end = text::find_white_space(text, value);
        out.append(text, at, found - at);
        out.append(keep);
        out.append(SECRET_MARK);
        at = end;
    }
    out.append(text, at, std::string::npos);
    return out;
}

// The probe's answer: the path of a Node.js of version 22 or later.
Result<std::string> probe_node(const platform::Environment& env) {
    auto run = platform::probe_node22(env, NODE_PROBE_TIME_LIMIT);
    if (!run) {
        if (run.error() == platform::NodeProbeFailure::NOT_STARTED)
            return std::unexpected(std::string(NODE_MISSING_TEXT));
        return std::unexpected(std::string(NODE_PROBE_FAILED_TEXT));
    }
    if (!run->status.success()) return std::unexpected(std::string(NODE_PROBE_FAILED_TEXT));
    if (run->path.empty()) return std::unexpected(std::string(NODE_TOO_OLD_TEXT));
    return std::move(run->path);
}

}  // namespace

std::string redact_builder_secrets(std::string_view raw) {
    std::string text = text::to_valid_utf8(raw);
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    text = mask_tokens(text, BEARER_PREFIX, BEARER_PREFIX, BEARER_PREFIX.size());
    for (std::string_view prefix : SECRET_KEY_PREFIXES) text = mask_tokens(text, prefix, "", 0);
    return std::string(text::first_chars(text, REDACTED_MAX_CHARS));
}

Result<Value> run_builder_host(const platform::Environment& env, const fs::path& host_dir,
                               const fs::path& marker, const fs::path& project,
                               const Value& request) {
    auto node = probe_node(env);
    if (!node) return std::unexpected(std::move(node.error()));

    platform::Command host;
    host.program = *node;
    host.args = {(host_dir / HOST_ENTRY).string(), marker.string()};
    host.env = env;
    host.cwd = project;
    host.stdin_mode = platform::Stdio::PIPED;
    platform::CaptureLimits limits;
    limits.time_limit = platform::NO_TIME_LIMIT;
    limits.input = contract::to_compact(request);
    auto run = platform::run_capture_staged(host, limits);
    if (!run) {
        const bool started = run.error().stage != platform::CaptureStage::START;
        return std::unexpected(
            text::fill(started ? HOST_WAIT_FAILED_TEXT : HOST_START_FAILED_TEXT, run.error().text));
    }
    if (run->stdin_error)
        return std::unexpected(text::fill(HOST_SEND_FAILED_TEXT, *run->stdin_error));
    if (!run->status.success()) {
        return std::unexpected(
            text::fill(HOST_NO_RESULT_TEXT, redact_builder_secrets(run->stderr_text)));
    }
    // Anything but one object would be stored as a receipt that every later read refuses.
    auto parsed = contract::parse_json_text(run->stdout_text);
    if (!parsed || !parsed->is_object())
        return std::unexpected(std::string(HOST_REPLY_INVALID_TEXT));
    return std::move(*parsed);
}

}  // namespace velmo::parallel
