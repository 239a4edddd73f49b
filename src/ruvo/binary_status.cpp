/*
 * Answers agent discovery as the AgentBinaryStatus record the front end shows, never as a failure.
 * probe_ruvo_status runs find_ruvo_binary and adds the current folder to either outcome.
 * query_ruvo_in_background runs that probe through run_blocking_as, so even an abnormal end comes
 * back as a not-found status whose error starts with BACKGROUND_QUERY_FAILED_PREFIX.
 */
#include "ruvo/binary_status.hpp"

#include <filesystem>
#include <system_error>

#include "background/run_blocking.hpp"
#include "lib/path_helpers.hpp"

namespace velmo::ruvo {

std::string current_dir_display() {
    // The error_code overload keeps an unreadable current folder from throwing; such a folder then
    // shows as an empty text.
    std::error_code ec;
    auto dir = std::filesystem::current_path(ec);
    return ec ? std::string() : display_path(dir);
}

contract::AgentBinaryStatus probe_ruvo_status(const RuvoSystem& system,
                                              std::optional<std::string> explicit_binary) {
    std::string current_dir = current_dir_display();
    auto found = find_ruvo_binary(system, explicit_binary);
    if (!found)
        return contract::AgentBinaryStatus::not_found(found.error(), std::move(current_dir));
    return contract::AgentBinaryStatus::found(std::move(found->binary), std::move(found->version),
                                              std::move(current_dir));
}

contract::AgentBinaryStatus query_ruvo_in_background(
    const RuvoSystem& system, const std::optional<std::string>& explicit_binary) {
    auto status = run_blocking_as(BACKGROUND_QUERY_FAILED_PREFIX,
                                  [&]() -> std::expected<contract::AgentBinaryStatus, std::string> {
                                      return probe_ruvo_status(system, explicit_binary);
                                  });
    if (status) return std::move(*status);
    return contract::AgentBinaryStatus::not_found(status.error(), current_dir_display());
}

}  // namespace velmo::ruvo
