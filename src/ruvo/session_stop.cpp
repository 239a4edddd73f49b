/*
 * Ends one agent session: the runtime is extracted from the locked runtimes map, marked not alive,
 * and its opening ticket finished under the openings lock. Only then is its child process stopped
 * and "superseded" emitted for the generation.
 */
#include "ruvo/session_stop.hpp"

#include "ruvo/events.hpp"

namespace velmo::ruvo {

std::expected<void, std::string> stop_ruvo_runtime(RuvoRegistry& registry,
                                                   std::uint64_t generation) {
    auto map = registry.runtimes->lock();
    if (!map) return std::unexpected(std::string(RUNTIMES_UNAVAILABLE_TEXT));
    auto found = (*map)->find(generation);
    if (found == (*map)->end()) return {};
    auto node = (*map)->extract(found);
    RuvoRuntime runtime = std::move(node.mapped());
    // The runtime is already out of the map and its flags read not alive before the child below is
    // stopped.
    runtime.flags->set_alive(false);
    {
        auto openings = registry.openings->lock();
        if (!openings) {
            // Stop it all the same: an unregistered agent must not keep running.
            (void)stop_ruvo_process(runtime.child);
            return std::unexpected(std::string(OPENINGS_UNAVAILABLE_TEXT));
        }
        finish_session_opening(**openings, runtime.ticket);
    }
    auto stopped = stop_ruvo_process(runtime.child);
    if (!stopped) return std::unexpected(stopped.error());
    emit_status(*registry.events, "superseded", MESSAGE_STOPPED, std::nullopt, generation);
    return {};
}

}  // namespace velmo::ruvo
