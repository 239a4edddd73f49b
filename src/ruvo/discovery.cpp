// Candidate list, version probe and discovery.
#include "ruvo/discovery.hpp"

#include <filesystem>

#include "lib/path_helpers.hpp"
#include "platform/app_paths.hpp"
#include "platform/process.hpp"
#include "text/unicode.hpp"

namespace velmo::ruvo {

// Candidates are appended in the header's order, then one pass merges duplicates by comparing each
// candidate only with the last one kept.
std::vector<std::string> ruvo_candidates(const RuvoSystem& system,
                                         const std::optional<std::string>& explicit_binary) {
    std::vector<std::string> list;
    if (explicit_binary) {
        std::string_view trimmed = text::trim_white_space(*explicit_binary);
        if (!trimmed.empty()) list.emplace_back(trimmed);
    }
    // A RUVO_BINARY value that is not valid UTF-8 is skipped, as is one that trims to nothing; a
    // kept value goes in with its spaces.
    if (auto value = system.env.get("RUVO_BINARY");
        value && text::is_valid_utf8(*value) && !text::trim_white_space(*value).empty()) {
        list.push_back(*value);
    }
    list.emplace_back("ruvo");
    // The managed copy lives where the installer puts it; no known data folder, no candidate.
    if (auto paths = platform::AppPaths::from_environment(system.env)) {
        list.push_back(display_path(paths->local_data_dir / "tools" / "ruvo" / "ruvo"));
    }
    // USERPROFILE is asked first; HOME is read only when USERPROFILE is not set at all, and with
    // neither this candidate is left out.
    std::optional<std::string> home = system.env.get("USERPROFILE");
    if (!home) home = system.env.get("HOME");
    if (home) {
        list.push_back(display_path(std::filesystem::path(*home) / ".bun" / "bin" / "ruvo"));
    }
    std::vector<std::string> merged;
    // Only neighbours merge: ["ruvo", "ruvo", "/a/ruvo"] becomes ["ruvo", "/a/ruvo"], but ["ruvo",
    // "/a/ruvo", "ruvo"] stays three long and "ruvo" is probed twice.
    for (auto& candidate : list) {
        if (merged.empty() || merged.back() != candidate) merged.push_back(std::move(candidate));
    }
    return merged;
}

std::expected<std::string, std::string> probe_ruvo_version(const RuvoSystem& system,
                                                           const std::string& candidate) {
    platform::Command command;
    command.program = candidate;
    command.args = {"--version"};
    command.env = system.env;
    platform::CaptureLimits limits;
    limits.time_limit = system.version_probe_limit;
    auto run = platform::run_capture(command, limits);
    if (!run) return std::unexpected(text::fill(VERSION_RUN_FAILED_TEXT, candidate, run.error()));
    // The timeout is checked before the exit status, so a probe killed at the limit reports the
    // time limit rather than the killed process's code.
    if (run->timed_out) {
        return std::unexpected(text::fill(VERSION_TIMED_OUT_TEXT, candidate,
                                          whole_seconds(system.version_probe_limit)));
    }
    if (!run->status.success()) {
        return std::unexpected(
            text::fill(VERSION_EXIT_CODE_TEXT, candidate, run->status.code_or_signal()));
    }
    // Only stdout counts: it is made valid UTF-8 and trimmed, so output of nothing but white space
    // counts as no version.
    std::string version(text::trim_white_space(text::to_valid_utf8(run->stdout_text)));
    if (version.empty()) return std::unexpected(text::fill(VERSION_MISSING_TEXT, candidate));
    return version;
}

std::expected<ResolvedRuvoBinary, std::string> find_ruvo_binary(
    const RuvoSystem& system, const std::optional<std::string>& explicit_binary) {
    std::string failures;
    // Candidates are probed one at a time and the loop returns at the first success, so later ones
    // never run; the list always holds at least "ruvo".
    for (const std::string& candidate : ruvo_candidates(system, explicit_binary)) {
        auto version = probe_ruvo_version(system, candidate);
        if (version) return ResolvedRuvoBinary{candidate, std::move(*version)};
        if (!failures.empty()) failures += " | ";
        failures += version.error();
    }
    return std::unexpected(std::string(RUVO_NOT_FOUND_TEXT) + failures);
}

}  // namespace velmo::ruvo
