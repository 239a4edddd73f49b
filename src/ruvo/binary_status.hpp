#pragma once
// The agent probe as the front end sees it: AgentBinaryStatus.

#include <optional>
#include <string>
#include <string_view>

#include "contract/records/runtime_records.hpp"
#include "ruvo/discovery.hpp"

namespace velmo::ruvo {

// The process's current folder in display form, or "" when it cannot be read. Any thread.
std::string current_dir_display();

// Discovery answered as a status: available with binary and version, or not with the discovery
// text in `error`; currentDir in both cases. Never fails. Blocking; any thread.
contract::AgentBinaryStatus probe_ruvo_status(const RuvoSystem& system,
                                              std::optional<std::string> explicit_binary);

// probe_ruvo_status run as its own piece of work: an abnormal end becomes a status with
// BACKGROUND_QUERY_FAILED_PREFIX and the description in `error`. Never fails. Pool thread.
contract::AgentBinaryStatus query_ruvo_in_background(
    const RuvoSystem& system, const std::optional<std::string>& explicit_binary);

// ---------------------------------------------------------------- texts

// query_ruvo_in_background: followed by the description of the abnormal end.
inline constexpr std::string_view BACKGROUND_QUERY_FAILED_PREFIX =
    "não foi possível consultar o Ruvo em segundo plano: ";

}  // namespace velmo::ruvo
