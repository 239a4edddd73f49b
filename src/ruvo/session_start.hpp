#pragma once
// Starting an agent session: checks, the goal extension modules, resume and fork, the child
// process in RPC mode, its registration under a new runtimeGeneration and its three threads.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ruvo/process_state.hpp"

namespace velmo::ruvo {

// The start request's fields (read from StartSessionRequest by the command).
struct StartRequest {
    std::string cwd;
    std::optional<std::string> binary;
    std::optional<std::string> request_id;
    std::optional<std::string> resume_session_file;
    std::optional<std::string> fork_session_file;
    std::optional<std::string> fork_entry_id;
};

struct ExtensionModule {
    std::string_view file_name;
    std::string_view label;  // how failure texts name it
    std::string_view bytes;
};

// The three embedded modules in the order they are written; the last is the `--extension`.
const std::array<ExtensionModule, 3>& extension_modules();

// Writes `bytes` to `path` only when the file's bytes differ (platform::write_file_if_changed:
// a temporary sibling "<name>.<uuid>.tmp" renamed over the target, so it never goes missing). Fails
// with "não foi possível gravar {}: {}" or "não foi possível ativar {}: {}" (label, cause); a
// failed rename leaves the temporary file. Any thread.
std::expected<void, std::string> write_file_if_changed(const std::filesystem::path& path,
                                                       std::string_view bytes,
                                                       std::string_view label);

// Seams for tests to act between the steps of a start (both run on the starting thread).
struct StartHooks {
    std::function<void()> before_pending_check;  // before the first pending check
    std::function<void()> before_registration;   // after the process started, before register
};

// The command task's part: begins the opening of window page `page` (0: none known) under the
// openings lock. Fails with OPENINGS_UNAVAILABLE or the texts of begin_session_opening. Any
// thread.
std::expected<SessionOpening, std::string> begin_start(RuvoRegistry& registry,
                                                       const std::optional<std::string>& request_id,
                                                       std::uint64_t page = 0);

// The blocking body: every step of a start up to the registered runtime and its threads;
// answers the new runtimeGeneration or the step's failure text. Emits "starting" once the
// generation is taken. Blocking; pool thread.
std::expected<std::uint64_t, std::string> start_ruvo_runtime(
    const std::shared_ptr<RuvoRegistry>& registry, const StartRequest& request,
    const SessionOpening& opening, const StartHooks& hooks = {});

}  // namespace velmo::ruvo
