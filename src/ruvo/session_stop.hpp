#pragma once
// Stopping one agent session on the front end's request.

#include <cstdint>
#include <expected>
#include <string>

#include "ruvo/process_state.hpp"

namespace velmo::ruvo {

// Takes the runtime of `generation` out of the map, finishes its opening, stops its tree and
// emits "superseded" with MESSAGE_STOPPED; an unknown generation succeeds without effect.
// Failure: RUNTIMES_UNAVAILABLE_TEXT, OPENINGS_UNAVAILABLE_TEXT, the stop's text. Holds the
// runtime lock throughout. Blocking; pool thread.
std::expected<void, std::string> stop_ruvo_runtime(RuvoRegistry& registry,
                                                   std::uint64_t generation);

}  // namespace velmo::ruvo
